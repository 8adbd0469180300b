#include "app/ctrl_c.hpp"

#include <csignal>
#include <memory>

namespace tervol::app {

void stop_on_ctrl_c(const asio::any_io_executor& executor, core::StopSignal stop) {
  // Made here, not inside the task, so a signal that comes before the task first runs is
  // already caught.
  auto signals = std::make_shared<asio::signal_set>(executor, SIGINT, SIGTERM);
  signals->async_wait([signals, stop](const boost::system::error_code&, int) mutable {
    stop.notify();
    signals.reset();  // back to the default action
  });
}

}  // namespace tervol::app
