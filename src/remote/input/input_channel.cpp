#include "remote/input/input_channel.hpp"

#include <utility>

#include "remote/input/input_worker.hpp"

namespace tervol::remote {

std::function<void()> register_input_channel(const rtc::DataChannelPtr& channel,
                                             std::shared_ptr<std::atomic<bool>> control_allowed,
                                             std::shared_ptr<ScreenSelection> selection,
                                             BackendFactory make_backend, bool key_debug) {
  auto worker = std::make_shared<InputWorker>(InputWorkerSettings{
      std::move(make_backend), std::move(control_allowed), std::move(selection),
      key_debug_sink(key_debug)});
  // The handlers run on the stack's threads: each only queues for the channel's input thread.
  channel->on_open([worker] { worker->open(); });
  channel->on_message([worker](rtc::ChannelMessage message) { worker->message(std::move(message.data)); });
  channel->on_close([worker] { worker->finish(); });
  return [worker] { worker->release(); };
}

}  // namespace tervol::remote
