#pragma once
// What the session tasks tell the window. Tasks never touch the window's state: they push these
// events, and the frame update applies them on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "remote/file_transfers.hpp"
#include "session/events.hpp"

namespace tervol::gui {

namespace ui_event {
// Sharing and connect events carry the generation of the task that sent them, so that late
// events of a task the user has already replaced are ignored.
struct Host {
  std::uint64_t generation = 0;
  session::HostEvent event;
};
struct HostError {
  std::uint64_t generation = 0;
  std::string text;
};
struct HostStopped {
  std::uint64_t generation = 0;
};
struct Connect {
  std::uint64_t generation = 0;
  session::ConnectEvent event;
};
struct ConnectEnded {
  std::uint64_t generation = 0;
  std::optional<std::string> error;
};
struct File {
  remote::FileEvent event;
};
struct FilesPicked {
  std::vector<std::filesystem::path> paths;
};
}  // namespace ui_event

using UiEvent = std::variant<ui_event::Host, ui_event::HostError, ui_event::HostStopped,
                             ui_event::Connect, ui_event::ConnectEnded, ui_event::File,
                             ui_event::FilesPicked>;

// Asks the window for a new frame; callable from any thread.
using Repaint = std::function<void()>;

// The list of events waiting for the next frame, shared by every sink and task of the window.
struct UiEventQueue {
  struct List {
    std::mutex mutex;
    std::vector<UiEvent> events;
  };
  std::shared_ptr<List> list = std::make_shared<List>();
  Repaint repaint;

  // Appends under the mutex, then asks for a repaint.
  void push(UiEvent event) const;
  // Takes every waiting event, in arrival order.
  [[nodiscard]] std::vector<UiEvent> take() const;
};

}  // namespace tervol::gui
