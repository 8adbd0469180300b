#include "gui/ui_event.hpp"

#include <utility>

namespace tervol::gui {

void UiEventQueue::push(UiEvent event) const {
  {
    std::lock_guard lock(list_->mutex);
    list_->events.push_back(std::move(event));
  }
  ui_.request_repaint();
}

std::vector<UiEvent> UiEventQueue::take_all() const {
  std::vector<UiEvent> taken;
  std::lock_guard lock(list_->mutex);
  taken.swap(list_->events);
  return taken;
}

session::HostEventSink push_host_event(UiEventQueue queue, Generation generation) {
  return session::HostEventSink([queue = std::move(queue), generation](session::HostEvent event) {
    queue.push(ui_event::Host{generation, std::move(event)});
  });
}

session::ConnectEventSink push_connect_event(UiEventQueue queue, Generation generation) {
  return session::ConnectEventSink([queue = std::move(queue), generation](session::ConnectEvent event) {
    queue.push(ui_event::Connect{generation, std::move(event)});
  });
}

remote::FileEventCallback push_file_event(UiEventQueue queue) {
  return [queue = std::move(queue)](remote::FileEvent event) { queue.push(ui_event::File{std::move(event)}); };
}

}  // namespace tervol::gui
