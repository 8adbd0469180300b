#include "server/turn/channel_data.hpp"

#include <algorithm>
#include <cstring>

#include "server/turn/stun_writer.hpp"

namespace tervol::server::turn {

std::optional<ChannelData> parse_channel_data(Bytes d) {
  if (d.size() < 4 || !looks_like_channel_data(d)) return std::nullopt;
  const std::uint16_t length = read_u16(d.data() + 2);
  if (length > d.size() - 4 || d.size() - 4 - length > 3) return std::nullopt;
  return ChannelData{read_u16(d.data()), d.subspan(4, length)};
}

Bytes frame_channel_data(std::span<std::uint8_t> buffer, std::size_t payload, std::uint16_t channel) {
  std::uint8_t* start = buffer.data() + frame_room - 4;
  write_u16(start, channel);
  write_u16(start + 2, static_cast<std::uint16_t>(payload));
  return {start, payload + 4};
}

Bytes frame_data_indication(std::span<std::uint8_t> buffer, std::size_t payload, const Endpoint& peer,
                            const TransactionId& transaction) {
  const std::size_t address_size = peer.address().is_v4() ? 8 : 20;
  const std::size_t padded = (payload + 3) & ~std::size_t{3};
  std::memset(buffer.data() + frame_room + payload, 0, padded - payload);

  std::uint8_t* start = buffer.data() + frame_room - (header_size + 4 + address_size + 4);
  std::uint8_t* p = start;
  write_u16(p, message_type(method::data, StunClass::indication));
  write_u16(p + 2, static_cast<std::uint16_t>(4 + address_size + 4 + padded));
  write_u32(p + 4, magic_cookie);
  std::copy(transaction.begin(), transaction.end(), p + 8);
  p += header_size;
  write_u16(p, attr::xor_peer_address);
  write_u16(p + 2, static_cast<std::uint16_t>(address_size));
  p += 4 + write_xor_address(p + 4, peer, transaction);
  write_u16(p, attr::data);
  write_u16(p + 2, static_cast<std::uint16_t>(payload));
  return {start, static_cast<std::size_t>(buffer.data() + frame_room + padded - start)};
}

}  // namespace tervol::server::turn
