// Connecting from the window: the form's checks, the session record, the saved ID and the end
// of the connect task, against a stopped and a silent signalling server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "gui/apply_events.hpp"
#include "gui/connecting.hpp"
#include "gui_bridge_support.hpp"
#include "session_signal_servers.hpp"
#include "support/config_folder.hpp"
#include "support/temp_dir.hpp"

namespace tervol::gui {
namespace {

using namespace bridge_test;

TEST(GuiConnectForm, IdDigitsAndPassword) {
  struct Row {
    std::string id;
    std::string password;
    std::string expected_id;  // empty: refused with `message`
    std::string expected_password;
    std::string message;
  };
  const std::string id_message = id_digits_message;
  const std::string password_message = password_prompt_text;
  const std::vector<Row> rows = {
      {"123456789", "clave", "123456789", "clave", ""},
      {"123 456 789", "clave", "123456789", "clave", ""},
      {"123-456-789", "clave", "123456789", "clave", ""},
      {" 12 34-56 78 9 ", "clave", "123456789", "clave", ""},
      {"12345678", "clave", "", "", id_message},
      {"1234567890", "clave", "", "", id_message},
      {"", "clave", "", "", id_message},
      {"abc", "clave", "", "", id_message},
      // Digits of other scripts are not digits here: Arabic-Indic, fullwidth.
      {"١٢٣456789", "clave", "", "", id_message},
      {"１２３456789", "clave", "", "", id_message},
      {"١٢٣123456789", "clave", "123456789", "clave", ""},
      {"123456789", "  clave con espacios\t", "123456789", "clave con espacios", ""},
      {"123456789", "\xC2\xA0" "clave" "\xE3\x80\x80", "123456789", "clave", ""},
      {"123456789", "", "", "", password_message},
      {"123456789", "   \t ", "", "", password_message},
      {"123456789", "\xC2\xA0", "", "", password_message},
      {"12345", "", "", "", id_message},  // the ID is checked first
  };
  for (const auto& row : rows) {
    const auto checked = check_connect_form(row.id, row.password);
    if (row.expected_id.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << row.id << " / " << row.password;
      EXPECT_EQ(std::get<std::string>(checked), row.message) << row.id << " / " << row.password;
    } else {
      ASSERT_TRUE(std::holds_alternative<ConnectForm>(checked)) << row.id << " / " << row.password;
      EXPECT_EQ(std::get<ConnectForm>(checked).id, row.expected_id);
      EXPECT_EQ(std::get<ConnectForm>(checked).password, row.expected_password);
    }
  }
}

TEST(GuiConnectForm, DigitsOnlyKeepsAsciiDigitsInOrder) {
  EXPECT_EQ(digits_only("a1b2 c3-٤"), "123");
  EXPECT_EQ(digits_only(""), "");
  EXPECT_EQ(digits_only("0 9"), "09");
}

// A window whose server is stopped and whose settings go to a fresh folder.
class GuiConnect : public ::testing::Test {
 protected:
  test::ConfigFolder folder;
  test::RefusedPort port;
  TestWindow window{"ws://127.0.0.1:" + std::to_string(port.port())};
  GuiState& s = window.state;

  void SetUp() override { s.config_file = folder.file(); }
};

TEST_F(GuiConnect, ARefusedFormStartsAndSavesNothing) {
  s.id_input = "12345678";
  s.password_input = "clave";
  connect_to_peer(s);
  EXPECT_EQ(s.connect_message, std::optional<std::string>(id_digits_message));
  s.id_input = "123456789";
  s.password_input = " ";
  connect_to_peer(s);
  EXPECT_EQ(s.connect_message, std::optional<std::string>(password_prompt_text));
  EXPECT_FALSE(s.session.has_value());
  EXPECT_EQ(s.last_generation, 0u);
  EXPECT_FALSE(std::filesystem::exists(folder.file()));
  EXPECT_EQ(s.config.last_id, "");
}

TEST_F(GuiConnect, TheIdIsSavedBeforeAConnectionThatFails) {
  s.connect_message = "Sesión finalizada.";
  s.id_input = "987 654 321";
  s.password_input = " clave ";
  connect_to_peer(s);
  EXPECT_FALSE(s.connect_message.has_value());
  EXPECT_EQ(s.config.last_id, "987654321");
  EXPECT_NE(test::read_file(folder.file()).find("\"last_id\": \"987654321\""), std::string::npos);
  ASSERT_TRUE(s.session.has_value());
  const Generation generation = s.session->generation;
  EXPECT_EQ(generation, 1u);
  EXPECT_EQ(s.session->status, "Conectando...");
  EXPECT_FALSE(s.session->is_connected);
  EXPECT_TRUE(s.session->control_on);
  ASSERT_TRUE(s.session->frames);
  EXPECT_EQ(s.session->session_clipboard->load(), s.config.allow_clipboard);

  ASSERT_TRUE(window.wait([&](const auto& log) { return count_of<ui_event::ConnectEnded>(log) == 1; }));
  const auto& ended = std::get<ui_event::ConnectEnded>(window.log.back());
  EXPECT_EQ(ended.generation, generation);
  ASSERT_TRUE(ended.error.has_value());
  EXPECT_FALSE(ended.error->empty());
}

TEST(GuiConnectCancel, CancellingWhileConnectingEndsWithoutError) {
  test::SilentServer server;
  TestWindow window("ws://127.0.0.1:" + std::to_string(server.port()));
  test::ConfigFolder folder;
  auto& s = window.state;
  s.config_file = folder.file();
  s.id_input = "123456789";
  s.password_input = "clave";
  connect_to_peer(s);
  ASSERT_TRUE(server.wait_accepted(event_limit));  // the flow is reaching the server
  end_connection(s);
  EXPECT_TRUE(s.session.has_value());  // the record stays until the task has ended
  ASSERT_TRUE(window.wait([&](const auto& log) { return count_of<ui_event::ConnectEnded>(log) == 1; }));
  const auto& ended = std::get<ui_event::ConnectEnded>(window.log.back());
  EXPECT_EQ(ended.generation, s.session->generation);
  EXPECT_FALSE(ended.error.has_value()) << *ended.error;
}

// What the events ask of the window, in order.
class RecordingWindow final : public WindowControl {
 public:
  std::vector<std::string> calls;
  std::vector<std::filesystem::path> take_dropped() override { return {}; }
  void request_inner_size(int width, int height) override {
    calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  void set_fullscreen(bool on) override { calls.push_back(on ? "full screen" : "windowed"); }
  void repaint_after(std::chrono::milliseconds) override {}
  void show_crosshair() override {}
  const platform::window::FrameInput& frame_input() const override { return input_; }

 private:
  platform::window::FrameInput input_;
};

TEST(GuiConnectEnd, ASessionEndedInFullScreenLeavesItBeforeAskingForTheStartSize) {
  struct Row {
    bool fullscreen;
    std::vector<std::string> calls;
  };
  for (const Row& row : {Row{true, {"windowed", "size 760x620"}}, Row{false, {"size 760x620"}}}) {
    TestWindow window("ws://127.0.0.1:9");
    GuiState& s = window.state;
    s.session.emplace().generation = 4;
    s.session->is_connected = true;
    s.fullscreen = row.fullscreen;
    RecordingWindow recorder;
    apply_ui_event(s, ui_event::ConnectEnded{4, std::nullopt}, recorder);
    EXPECT_EQ(recorder.calls, row.calls) << "full screen: " << row.fullscreen;
    EXPECT_FALSE(s.fullscreen);
    EXPECT_EQ(s.connect_message, std::optional<std::string>("Sesión finalizada."));
  }
}

}  // namespace
}  // namespace tervol::gui
