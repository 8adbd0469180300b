#pragma once
// The "file" channel's wire format. Text messages are JSON objects {"t": kind, "id": transfer,
// …}: "offer" (name, size), "accept", "reject" (why), "done" (sha256), "ok", "err" (why),
// "cancel". Binary messages are file pieces: the transfer number (4 bytes, big-endian), then up
// to 16,384 bytes of the file in order. Transfer numbers are chosen by the sending side, from 1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "rtc/data_channel.hpp"

namespace tervol::remote {

inline constexpr std::size_t file_piece_bytes = 16'384;

// A text message that has a kind and a transfer number; everything else of it stays in `json`.
struct FileMessage {
  std::uint32_t id = 0;
  std::string t;
  core::Json json;
};

// Nothing when the text is not JSON, "id" is not a non-negative integer or "t" not a string.
// "id" keeps its low 32 bits.
[[nodiscard]] std::optional<FileMessage> parse_file_message(std::string_view text);

// One piece of a file, read from a binary message of at least 4 bytes.
struct FileData {
  std::uint32_t id = 0;
  std::string_view bytes;
};
[[nodiscard]] std::optional<FileData> parse_file_data(std::string_view message);
// The message for one piece: the number, then the bytes.
void build_file_data(std::uint32_t id, std::string_view bytes, std::string& message);

// Sends the object as one compact JSON text message.
core::Status send_file_message(rtc::DataChannel& channel, const core::Json& message);

// Texts both sides show and send.
inline constexpr std::string_view lost_connection = "se perdió la conexión";
inline constexpr std::string_view no_connection = "no hay conexión";
inline constexpr std::string_view too_many_transfers = "demasiadas transferencias a la vez";
inline constexpr std::string_view no_answer = "el otro equipo no respondió";
inline constexpr std::string_view refused_text = "rechazado";

// The "why" of a refusal as a waiting sender gets it: the text when it is a string, else
// "rechazado"; at most 200 characters.
[[nodiscard]] std::string refusal_reason(const core::Json& message);

}  // namespace tervol::remote
