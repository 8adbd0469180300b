#include "remote/input_channel.hpp"

#include <utility>

#include "core/async.hpp"

namespace tervol::remote {

std::function<void()> register_input_channel(const rtc::DataChannelPtr& channel,
                                             std::shared_ptr<std::atomic<bool>> control_allowed,
                                             std::shared_ptr<ScreenSelection> selection,
                                             BackendFactory make_backend, bool key_debug) {
  auto slot = std::make_shared<InjectorSlot>();
  channel->on_open([slot, make_backend = std::move(make_backend), key_debug] {
    // Opening the display blocks: not on the stack's thread, and nobody waits for it.
    asio::post(core::detail::blocking_pool(), [slot, make_backend, key_debug] {
      create_injector(*slot, make_backend, key_debug_sink(key_debug));
    });
  });
  channel->on_message([slot, control_allowed = std::move(control_allowed),
                       selection = std::move(selection)](rtc::ChannelMessage message) {
    handle_input_message(*slot, message.data, *control_allowed,
                         [&selection] { return selected_input_rect(*selection); });
  });
  channel->on_close([slot] { release_injector(*slot); });
  return [slot] { release_injector(*slot); };
}

}  // namespace tervol::remote
