// The readers of signalling messages (the hub's, the host's and the controller's), over any text a
// client, a server or a peer behind it may send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "protocol/signal_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tervol::protocol::read_hub_request(text);
  (void)tervol::protocol::read_host_message(text);
  auto controller = tervol::protocol::read_controller_message(text);
  // Whatever parses must also write back: the hub and the flows re-serialise what they read.
  if (auto value = tervol::core::parse_json(text)) (void)tervol::core::to_compact(*value);
  (void)controller;
  return 0;
}
