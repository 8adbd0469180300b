// The window's layout without a display: the real frame update draws into an ImGui context of
// its own at each window size, and every window it draws must hold all of its items, from the
// minimum size (640×480) up. Long texts (a wss:// URL, the errors of a server that is down, a
// file notice) are what pushed items out before.

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/update_ui.hpp"
#include "gui_bridge_support.hpp"
#include "platform/window/fonts.hpp"

namespace tervol::gui {
namespace {

using namespace bridge_test;

const std::string long_server = "wss://signalling.tervol-link.example.invalid:8443/tervol/ws/signalling/v1";
const std::string server_down = "no se pudo conectar con el servidor de señalización " + long_server +
                                ": Connection refused (reintentando en 5 s)";
const std::string connect_down = "no se pudo conectar con el servidor de señalización " + long_server +
                                 ": Connection refused";
const std::string long_notice =
    "Recibido «informe trimestral de ventas y previsiones del segundo semestre (versión definitiva).pdf»";

// One ImGui context with the window's fonts and colours, drawn to at a chosen size.
class HeadlessWindow {
 public:
  HeadlessWindow() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    fonts_ = platform::window::load_fonts(1);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::StyleColorsDark();
  }
  ~HeadlessWindow() { ImGui::DestroyContext(context_); }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  // A few frames, so that the sizes that ImGui takes from the frame before have settled.
  void draw(GuiState& state, float width, float height) {
    for (int i = 0; i < 4; ++i) {
      ImGuiIO& io = ImGui::GetIO();
      io.DisplaySize = ImVec2(width, height);
      io.DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      update_ui(state, control_, fonts_);
      ImGui::Render();
    }
  }

  // Each window of the last frame whose items reach past its edges (or that reaches past the
  // screen's), with how far.
  std::vector<std::string> overflows(float width, float height) const {
    std::vector<std::string> found;
    const auto note = [&](const ImGuiWindow* w, const char* what, float by) {
      if (by > 0.5f) found.push_back(std::string(w->Name) + ": " + what + " by " + std::to_string(by));
    };
    for (const ImGuiWindow* w : context_->Windows) {
      if (!w->Active || (w->Flags & ImGuiWindowFlags_Tooltip) != 0) continue;
      note(w, "left of the screen", -w->Pos.x);
      note(w, "above the screen", -w->Pos.y);
      note(w, "right of the screen", w->Pos.x + w->Size.x - width);
      note(w, "below the screen", w->Pos.y + w->Size.y - height);
      note(w, "items past its right edge", w->DC.CursorMaxPos.x - w->ContentRegionRect.Max.x);
      // Only the home view's inner area scrolls, and only up and down.
      const bool scrolls = (w->Flags & ImGuiWindowFlags_NoScrollbar) == 0 &&
                           (w->Flags & ImGuiWindowFlags_AlwaysAutoResize) == 0;
      if (!scrolls) note(w, "items past its bottom", w->DC.CursorMaxPos.y - w->ContentRegionRect.Max.y);
    }
    return found;
  }

 private:
  ImGuiContext* context_;
  platform::window::Fonts fonts_;
  NoWindow control_;
};

enum class View { server_down, sharing_with_viewer, settings, remote, remote_full_screen };

struct Case {
  const char* name;
  View view;
};

void set_up(GuiState& s, View view) {
  s.config.server = long_server;
  s.notice = long_notice;
  s.received_folder = "/home/usuario/Descargas/Tervol Link";
  switch (view) {
    case View::server_down:
      s.host_stop.emplace();
      s.host_status = HostStatus::no_server;
      s.host_error = server_down;
      s.id_input = "123456789";
      s.connect_message = connect_down;
      break;
    case View::sharing_with_viewer:
      s.host_stop.emplace();
      s.host_status = HostStatus::online;
      s.host_id = "123456789";
      s.host_password = "ABCDEF";
      s.viewer_connected = true;
      s.host_route = "retransmitida (TURN) por 203.0.113.250:3478";
      break;
    case View::settings:
      s.settings_open = true;
      s.server_input = long_server;
      break;
    case View::remote:
    case View::remote_full_screen: {
      s.fullscreen = view == View::remote_full_screen;
      ConnectSession& session = s.session.emplace();
      session.frames = std::make_shared<FrameSlot>(RepaintHandle());
      session.session_clipboard = std::make_shared<std::atomic<bool>>(true);
      session.rate_since = std::chrono::steady_clock::now();
      session.is_connected = true;
      session.route = "retransmitida (TURN) por 203.0.113.250:3478";
      for (int i = 0; i < 3; ++i) {
        remote::ScreenInfo screen;
        screen.w = 1920;
        screen.h = 1080;
        screen.primary = i == 0;
        session.screen_list.push_back(screen);
      }
      session.selected = 0;
      break;
    }
  }
}

class GuiLayout : public ::testing::TestWithParam<Case> {};

TEST_P(GuiLayout, EveryItemStaysInsideItsWindowAtEveryWidth) {
  HeadlessWindow headless;
  TestWindow window("ws://127.0.0.1:9");
  set_up(window.state, GetParam().view);
  for (float width = 640; width <= 1280; width += 20) {
    for (float height : {480.0f, 620.0f, 760.0f}) {
      headless.draw(window.state, width, height);
      const auto found = headless.overflows(width, height);
      EXPECT_TRUE(found.empty()) << width << "×" << height << ": " << ::testing::PrintToString(found);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Views, GuiLayout,
                         ::testing::Values(Case{"ServerDown", View::server_down},
                                           Case{"SharingWithViewer", View::sharing_with_viewer},
                                           Case{"Settings", View::settings}, Case{"Remote", View::remote},
                                           Case{"RemoteFullScreen", View::remote_full_screen}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervol::gui
