#include "server/turn_relay.hpp"

#include "core/console.hpp"
#include "server/wait_forever.hpp"

namespace tervol::server {

awaitable<core::Status> start_turn_relay(std::shared_ptr<const TurnConfig> config, EventLogSink /*event_log*/) {
  if (config && config->integrated) {
    core::print_err("[turn] el TURN integrado aún no está disponible en esta versión: RD_TURN_LISTEN (" +
                    config->integrated->listen + ") no abre ningún puerto");
  }
  co_await wait_forever();
  co_return core::Status{};
}

}  // namespace tervol::server
