// The file dialog, played by stand-in programs on PATH: what they print is what was chosen, a
// cancel gives nothing, and kdialog answers when zenity is not installed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "gui/file_picker.hpp"
#include "gui_bridge_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tervol::gui {
namespace {

// PATH holding only a folder of stand-in programs, put back when the test ends.
class FakePrograms {
 public:
  // A program that notes its arguments, one per line, prints `output` and exits with `status`.
  void add(const std::string& name, const std::string& output, int status) const {
    const auto path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file(name).string() << "'\n"
                        << "printf '%s' '" << output << "'\n"
                        << "exit " << status << "\n";
    ::chmod(path.c_str(), 0755);
  }
  [[nodiscard]] std::filesystem::path args_file(const std::string& name) const {
    return dir_.path() / (name + ".args");
  }
  [[nodiscard]] std::string args_of(const std::string& name) const { return test::read_file(args_file(name)); }

 private:
  test::TempDir dir_;
  test::ScopedEnv path_{"PATH", dir_.path().string()};
};

// Runs the picker task to its end and returns what it pushed.
std::vector<UiEvent> run_picker() {
  UiEventQueue queue{RepaintHandle()};
  asio::io_context io;
  asio::co_spawn(io, pick_files_task(queue, core::StopSignal{}), asio::detached);
  io.run();
  return queue.take_all();
}

TEST(GuiFilePicker, ChosenFilesComeBackInOrderAndACancelGivesNothing) {
  struct Program {
    std::string name;
    std::string output;
    int status = 0;
  };
  struct Row {
    const char* case_name;
    std::vector<Program> programs;
    std::optional<std::vector<std::string>> picked;  // none: nothing pushed
  };
  const std::vector<Row> rows = {
      {"zenity, two files", {{"zenity", "/home/u/a.txt\n/home/u/b c|d.pdf\n", 0}},
       std::vector<std::string>{"/home/u/a.txt", "/home/u/b c|d.pdf"}},
      {"zenity cancelled", {{"zenity", "", 1}}, std::nullopt},
      {"zenity failed", {{"zenity", "/x\n", 255}}, std::nullopt},
      {"zenity chose nothing", {{"zenity", "", 0}}, std::nullopt},
      {"zenity is asked first", {{"zenity", "/z\n", 0}, {"kdialog", "/k\n", 0}},
       std::vector<std::string>{"/z"}},
      {"zenity cancelled, kdialog not asked", {{"zenity", "", 1}, {"kdialog", "/k\n", 0}}, std::nullopt},
      {"kdialog without zenity", {{"kdialog", "/k/1\n/k/2\n", 0}}, std::vector<std::string>{"/k/1", "/k/2"}},
      {"kdialog cancelled", {{"kdialog", "", 1}}, std::nullopt},
      {"no dialog program", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.case_name);
    FakePrograms fakes;
    for (const auto& program : row.programs) fakes.add(program.name, program.output, program.status);
    const auto events = run_picker();
    if (!row.picked) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    std::vector<std::string> paths;
    for (const auto& path : std::get<ui_event::FilesPicked>(events[0]).paths) paths.push_back(path.string());
    EXPECT_EQ(paths, *row.picked);
  }
}

TEST(GuiFilePicker, DialogsAskForSeveralFilesUnderTheTitle) {
  FakePrograms fakes;
  fakes.add("zenity", "", 1);
  EXPECT_TRUE(run_picker().empty());
  EXPECT_EQ(fakes.args_of("zenity"), "--file-selection\n--multiple\n--title=Enviar archivo\n--separator=\n\n");

  FakePrograms only_kdialog;
  only_kdialog.add("kdialog", "", 1);
  EXPECT_TRUE(run_picker().empty());
  EXPECT_EQ(only_kdialog.args_of("kdialog"),
            "--title\nEnviar archivo\n--getopenfilename\n--multiple\n--separate-output\n");
}

TEST(GuiFilePicker, TheWindowGetsThePickWhileItKeepsRunning) {
  FakePrograms fakes;
  fakes.add("zenity", "/home/u/informe.pdf\n", 0);
  bridge_test::TestWindow window("ws://127.0.0.1:9");
  pick_files_to_send(window.state);  // returns at once; the dialog answers on the runtime
  ASSERT_TRUE(window.wait([](const auto& log) { return !log.empty(); }));
  ASSERT_EQ(window.log.size(), 1u);
  const auto& picked = std::get<ui_event::FilesPicked>(window.log[0]);
  ASSERT_EQ(picked.paths.size(), 1u);
  EXPECT_EQ(picked.paths[0], "/home/u/informe.pdf");
}

}  // namespace
}  // namespace tervol::gui
