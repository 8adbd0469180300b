#include "gui/file_picker.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/program_output.hpp"
#include "core/spawn.hpp"

namespace tervol::gui {
namespace {

// The paths of a long selection fit many times over.
constexpr std::size_t max_dialog_output = 4 * 1024 * 1024;

// Each dialog program, in the order tried; both print one chosen path per line.
std::vector<std::vector<std::string>> dialog_commands() {
  return {
      {"zenity", "--file-selection", "--multiple", std::string("--title=") + file_dialog_title,
       "--separator=\n"},
      {"kdialog", "--title", file_dialog_title, "--getopenfilename", "--multiple", "--separate-output"},
  };
}

std::vector<std::filesystem::path> chosen_paths(const std::string& output) {
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) paths.emplace_back(output.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace

awaitable<void> pick_files_task(UiEventQueue queue, core::StopSignal stop) {
  for (auto& command : dialog_commands()) {
    auto answer = co_await core::run_program(std::move(command), max_dialog_output, stop);
    if (stop.is_set()) co_return;  // the window is closing
    if (!answer) continue;  // not installed: the next one
    // Anything but success is a cancelled (or failed) dialog: nothing was chosen.
    if (answer->exit_code != 0) co_return;
    auto paths = chosen_paths(answer->output);
    if (!paths.empty()) queue.push(ui_event::FilesPicked{std::move(paths)});
    co_return;
  }
}

namespace {

// The dialog counted open until its task ends, however it ends.
awaitable<void> counted_dialog(UiEventQueue queue, core::StopSignal stop,
                               std::shared_ptr<std::atomic<int>> open) {
  auto picking = pick_files_task(std::move(queue), std::move(stop));
  try {
    co_await std::move(picking);
  } catch (...) {
    --*open;
    throw;
  }
  --*open;
}

}  // namespace

void pick_files_to_send(GuiState& state) {
  ++*state.open_dialogs;
  core::spawn_task(asio::make_strand(state.runtime), "diálogo de archivos",
                   counted_dialog(state.ui_events, state.window_closing, state.open_dialogs));
}

}  // namespace tervol::gui
