#include "gui/ui_event.hpp"

namespace tervol::gui {

void UiEventQueue::push(UiEvent event) const {
  {
    std::lock_guard lock(list->mutex);
    list->events.push_back(std::move(event));
  }
  if (repaint) repaint();
}

std::vector<UiEvent> UiEventQueue::take() const {
  std::vector<UiEvent> taken;
  std::lock_guard lock(list->mutex);
  taken.swap(list->events);
  return taken;
}

}  // namespace tervol::gui
