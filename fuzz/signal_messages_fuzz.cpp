// The client's readers of signalling messages (host and controller side), over any text a server
// or a peer behind it may send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "signalling/signal_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tervol::signalling::read_host_message(text);
  auto controller = tervol::signalling::read_controller_message(text);
  // Whatever parses must also write back: the hub and the flows re-serialise what they read.
  if (auto value = tervol::core::parse_json(text)) (void)tervol::core::to_compact(*value);
  (void)controller;
  return 0;
}
