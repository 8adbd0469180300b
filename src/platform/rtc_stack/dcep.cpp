#include "platform/rtc_stack/dcep.hpp"

#include <utility>

namespace tervol::rtc_stack {
namespace {
namespace dcep_internal {

core::Error refuse(std::string_view what) { return core::Error("mensaje DCEP " + std::string(what)); }

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (const auto b : bytes) value = (value << 8) | b;
  return value;
}

void put_big_endian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool known_channel_type(std::uint8_t type) {
  switch (type) {
    case 0x00: case 0x80: case 0x01: case 0x81: case 0x02: case 0x82: return true;
    default: return false;
  }
}

core::Result<std::vector<std::uint8_t>> encode_open(const DcepOpen& open) {
  if (open.label.size() > 0xFFFF) return refuse("con una etiqueta demasiado larga");
  if (open.protocol.size() > 0xFFFF) return refuse("con un protocolo demasiado largo");
  std::vector<std::uint8_t> out;
  out.reserve(dcep_open_header_bytes + open.label.size() + open.protocol.size());
  out.push_back(dcep_open_type);
  out.push_back(static_cast<std::uint8_t>(open.channel_type));
  put_big_endian(out, open.priority, 2);
  put_big_endian(out, open.reliability, 4);
  put_big_endian(out, static_cast<std::uint32_t>(open.label.size()), 2);
  put_big_endian(out, static_cast<std::uint32_t>(open.protocol.size()), 2);
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

core::Result<DcepMessage> decode(std::span<const std::uint8_t> message) {
  if (message.empty()) return refuse("vacío");
  if (message[0] == dcep_ack_type) {
    if (message.size() != 1) return refuse("DATA_CHANNEL_ACK con bytes de más");
    return DcepMessage{DcepAck{}};
  }
  if (message[0] != dcep_open_type) return refuse("de tipo desconocido");
  if (message.size() < dcep_open_header_bytes) return refuse("DATA_CHANNEL_OPEN demasiado corto");
  if (!known_channel_type(message[1])) return refuse("con un tipo de canal desconocido");
  const std::size_t label_size = big_endian(message.subspan(8, 2));
  const std::size_t protocol_size = big_endian(message.subspan(10, 2));
  if (message.size() != dcep_open_header_bytes + label_size + protocol_size) {
    return refuse("DATA_CHANNEL_OPEN con longitudes que no cuadran");
  }
  DcepOpen open;
  open.channel_type = static_cast<DcepChannelType>(message[1]);
  open.priority = static_cast<std::uint16_t>(big_endian(message.subspan(2, 2)));
  open.reliability = big_endian(message.subspan(4, 4));
  const auto label = message.subspan(dcep_open_header_bytes, label_size);
  const auto protocol = message.subspan(dcep_open_header_bytes + label_size, protocol_size);
  open.label.assign(label.begin(), label.end());
  open.protocol.assign(protocol.begin(), protocol.end());
  return DcepMessage{std::move(open)};
}

}  // namespace dcep_internal
}  // namespace

core::Result<std::vector<std::uint8_t>> encode_dcep_open(const DcepOpen& open) {
  return dcep_internal::encode_open(open);
}

std::vector<std::uint8_t> encode_dcep_ack() { return {dcep_ack_type}; }

core::Result<DcepMessage> decode_dcep(std::span<const std::uint8_t> message) {
  return dcep_internal::decode(message);
}

}  // namespace tervol::rtc_stack
