#pragma once
// JSON as the program writes it: compact, object keys in ascending byte order
// (nlohmann::json keeps keys sorted; nlohmann::ordered_json keeps declaration order for fixed records).

#include <nlohmann/json.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tervol::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings is replaced rather than thrown.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// The deepest nesting of arrays and objects a reader accepts. Far beyond any message of ours,
// yet shallow enough that copying, writing or comparing a value (all recursive) cannot exhaust
// the stack on a hostile peer's input.
inline constexpr std::size_t max_json_depth = 256;

// Parses without throwing; nothing when the text is not one JSON value or nests deeper than
// max_json_depth.
std::optional<Json> parse_json(std::string_view text);

// The same, with the reason when the text is refused (the parser's message names the position).
Result<Json> read_json(std::string_view text);

}  // namespace tervol::core
