#include "remote/input_channel.hpp"

#include <utility>

#include "core/async.hpp"
#include "platform/x11/x11_input.hpp"

namespace tervol::remote {

namespace webrtc = platform::webrtc;

core::Result<std::unique_ptr<InputBackend>> default_input_backend() {
  return platform::x11::open_x11_input();
}

std::function<void()> register_input_channel(const webrtc::DataChannelPtr& channel,
                                             std::shared_ptr<std::atomic<bool>> control_allowed,
                                             std::shared_ptr<ScreenSelection> selection,
                                             BackendFactory make_backend) {
  auto slot = std::make_shared<InjectorSlot>();
  channel->on_open([slot, make_backend = std::move(make_backend)] {
    // Opening the display blocks: not on the stack's thread, and nobody waits for it.
    asio::post(core::detail::blocking_pool(), [slot, make_backend] {
      create_injector(*slot, make_backend, key_debug_sink_from_env());
    });
  });
  channel->on_message([slot, control_allowed = std::move(control_allowed),
                       selection = std::move(selection)](webrtc::ChannelMessage message) {
    handle_input_message(*slot, message.data, *control_allowed,
                         [&selection] { return selected_input_rect(*selection); });
  });
  channel->on_close([slot] { release_injector(*slot); });
  return [slot] { release_injector(*slot); };
}

}  // namespace tervol::remote
