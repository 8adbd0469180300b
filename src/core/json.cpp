#include "core/json.hpp"

namespace tervol::core {

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

namespace {

// Counts brackets outside strings before anything is built. Exact for valid JSON; text that is
// not valid JSON is refused by the parser anyway, whatever this says.
bool within_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_json_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (!within_depth(text)) return std::nullopt;
  // allow_exceptions=false turns every syntax error into a discarded value instead of a throw.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<Json> read_json(std::string_view text) {
  if (!within_depth(text)) {
    return Error("JSON anidado a más de " + std::to_string(max_json_depth) + " niveles");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    // The parser's own message names the position and what it read; it never holds raw
    // control characters.
    return Error(e.what());
  }
}

}  // namespace tervol::core
