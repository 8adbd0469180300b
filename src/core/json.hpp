#pragma once
// JSON as the program writes it: compact, object keys in ascending byte order
// (nlohmann::json keeps keys sorted; nlohmann::ordered_json keeps declaration order for fixed records).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tervol::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings is replaced rather than thrown.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Parses without throwing; nothing when the text is not one JSON value.
std::optional<Json> parse_json(std::string_view text);

}  // namespace tervol::core
