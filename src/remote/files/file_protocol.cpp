#include "remote/files/file_protocol.hpp"

namespace tervol::remote {

std::optional<FileMessage> parse_file_message(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto id = json->find("id");
  const auto t = json->find("t");
  if (id == json->end() || t == json->end() || !t->is_string()) return std::nullopt;
  // Non-negative integers parse as unsigned; a negative or fractional "id" is not one.
  if (!id->is_number_unsigned()) return std::nullopt;
  FileMessage message;
  message.id = static_cast<std::uint32_t>(id->get<std::uint64_t>());
  message.t = t->get<std::string>();
  message.json = std::move(*json);
  return message;
}

std::optional<FileData> parse_file_data(std::string_view message) {
  if (message.size() < 4) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(message[i])); };
  return FileData{(byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3), message.substr(4)};
}

void build_file_data(std::uint32_t id, std::string_view bytes, std::string& message) {
  message.clear();
  message.reserve(4 + bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((id >> shift) & 0xFF);
  message.append(bytes);
}

core::Status send_file_message(rtc::DataChannel& channel, const core::Json& message) {
  return channel.send_text(core::to_compact(message));
}

std::string refusal_reason(const core::Json& message) {
  const auto why = message.find("why");
  if (why == message.end() || !why->is_string()) return std::string(refused_text);
  const std::string& text = why->get_ref<const std::string&>();
  // Parsed JSON strings are valid UTF-8: count characters by their lead bytes.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == 200) return text.substr(0, i);
    ++characters;
  }
  return text;
}

}  // namespace tervol::remote
