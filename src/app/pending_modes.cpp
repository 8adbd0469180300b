// Modes whose front ends are not part of this build yet: they say so instead of pretending.

#include "app/modes.hpp"

namespace tervol::app {
namespace {

core::Error not_available(const char* mode) {
  return core::Error(std::string("el modo «") + mode + "» aún no está disponible en esta versión");
}

}  // namespace

core::Status run_gui() { return not_available("gui"); }

}  // namespace tervol::app
