#pragma once
// What the session tasks tell the window. Tasks never touch the window's state: they push
// UiEvents onto the one UiEventQueue and ask for a repaint; the window applies them on the UI
// thread at its next frame. Every event of a sharing or connect task carries the generation of
// the task that sent it, so the window can ignore the late events of a task it has replaced.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/window/repaint_handle.hpp"
#include "remote/files/file_transfers.hpp"
#include "session/events.hpp"

namespace tervol::gui {

using platform::window::RepaintHandle;

// Each sharing task and each connection gets the next number; 0 is never used.
using Generation = std::uint64_t;

namespace ui_event {
struct Host {  // from the host flow's event sink
  Generation generation = 0;
  session::HostEvent event;
};
struct HostError {  // a sharing attempt failed; the next starts after the retry delay
  Generation generation = 0;
  std::string text;
};
struct HostStopped {  // a sharing task ended because sharing was switched off
  Generation generation = 0;
};
struct Connect {  // from the connect flow's event sink
  Generation generation = 0;
  session::ConnectEvent event;
};
struct ConnectEnded {  // the connect flow returned: its error text, none on success
  Generation generation = 0;
  std::optional<std::string> error;
};
struct File {  // from the file-transfer callback of every FileTransfers the window makes
  remote::FileEvent event;
};
struct FilesPicked {  // chosen in the open dialog, in its order
  std::vector<std::filesystem::path> paths;
};
}  // namespace ui_event

using UiEvent = std::variant<ui_event::Host, ui_event::HostError, ui_event::HostStopped,
                             ui_event::Connect, ui_event::ConnectEnded, ui_event::File,
                             ui_event::FilesPicked>;

// The list behind the queue: its mutex is held only to append one event or take them all.
struct UiEventList {
  std::mutex mutex;
  std::vector<UiEvent> events;
};

// One per window, shared by every sink and task the window starts (copies share the list).
class UiEventQueue {
 public:
  explicit UiEventQueue(RepaintHandle ui)
      : list_(std::make_shared<UiEventList>()), ui_(std::move(ui)) {}

  // Appends under the list's mutex, releases it, then asks for a repaint. Any thread.
  void push(UiEvent event) const;
  // Takes every queued event in arrival order, leaving the list empty. UI thread.
  [[nodiscard]] std::vector<UiEvent> take_all() const;

  [[nodiscard]] const RepaintHandle& ui() const { return ui_; }

 private:
  std::shared_ptr<UiEventList> list_;
  RepaintHandle ui_;
};

// push_ui_event: one event onto the window's queue.
inline void push_ui_event(const UiEventQueue& queue, UiEvent event) { queue.push(std::move(event)); }

// The sinks handed to the flows and the file transfers; each pushes what it gets as a UiEvent.
[[nodiscard]] session::HostEventSink push_host_event(UiEventQueue queue, Generation generation);
[[nodiscard]] session::ConnectEventSink push_connect_event(UiEventQueue queue, Generation generation);
[[nodiscard]] remote::FileEventCallback push_file_event(UiEventQueue queue);

}  // namespace tervol::gui
