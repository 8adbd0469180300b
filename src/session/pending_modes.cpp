// Modes whose front ends are not part of this build yet: they say so instead of pretending.

#include "session/modes.hpp"

namespace tervol::session {
namespace {

core::Error not_available(const char* mode) {
  return core::Error(std::string("el modo «") + mode + "» aún no está disponible en esta versión");
}

}  // namespace

core::Status run_gui() { return not_available("gui"); }

awaitable<core::Status> host_command(std::string) { co_return not_available("host"); }

awaitable<core::Status> connect_command(std::string, std::string, std::string) {
  co_return not_available("connect");
}

}  // namespace tervol::session
