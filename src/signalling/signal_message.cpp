#include "signalling/signal_message.hpp"

#include <exception>

#include "core/overloaded.hpp"

namespace tervol::signalling {
namespace {

using core::Overloaded;

// A key that is absent reads as null.
const core::Json& member(const core::Json& object, const char* key) {
  static const core::Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::optional<std::string> string_member(const core::Json& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The kind, when the value is an object with a string "t".
std::optional<std::string> kind_of(const core::Json& message) {
  return string_member(message, "t");
}

}  // namespace

core::Json to_json(const SignalMessage& message) {
  return std::visit(
      Overloaded{
          [](const RegisterMessage&) {
            return core::Json{{"t", "register"}};
          },
          [](const ConnectMessage& m) {
            return core::Json{{"t", "connect"}, {"id", m.id}};
          },
          [](const OfferMessage& m) {
            return core::Json{{"t", "signal"}, {"data", {{"offer", m.offer}, {"proof", m.proof}}}};
          },
          [](const AnswerMessage& m) {
            return core::Json{{"t", "signal"}, {"to", m.to}, {"data", {{"answer", m.answer}}}};
          },
          [](const RefusalMessage& m) {
            return core::Json{{"t", "signal"}, {"to", m.to}, {"data", {{"error", m.error}}}};
          },
      },
      message);
}

std::string json_text_message(const core::Json& value) { return core::to_compact(value); }

std::string json_text_message(const SignalMessage& message) {
  return json_text_message(to_json(message));
}

std::optional<HostMessage> read_host_message(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::nullopt;
  const auto kind = kind_of(*parsed);
  if (!kind) return std::nullopt;

  if (*kind == "registered") {
    return RegisteredMessage{string_member(*parsed, "id").value_or("")};
  }
  if (*kind == "signal") {
    const auto& data = member(*parsed, "data");
    return RelayedOffer{member(*parsed, "from"), string_member(data, "offer").value_or(""),
                        string_member(data, "proof"), member(*parsed, "ice")};
  }
  if (*kind == "error") {
    return ServerError{string_member(*parsed, "msg").value_or("error del servidor")};
  }
  return std::nullopt;
}

core::Result<std::optional<ControllerMessage>> read_controller_message(std::string_view text) {
  auto read = core::read_json(text);
  if (!read) return read.error();
  const core::Json parsed = std::move(read).value();
  const auto kind = kind_of(parsed);
  if (!kind) return std::optional<ControllerMessage>{};

  if (*kind == "connected") {
    return std::optional<ControllerMessage>{ConnectedMessage{member(parsed, "ice")}};
  }
  if (*kind == "signal") {
    const auto& data = member(parsed, "data");
    if (auto reason = string_member(data, "error")) {
      return std::optional<ControllerMessage>{HostRefusal{std::move(*reason)}};
    }
    return std::optional<ControllerMessage>{HostAnswer{string_member(data, "answer").value_or("")}};
  }
  if (*kind == "error") {
    return std::optional<ControllerMessage>{
        ServerError{string_member(parsed, "msg").value_or("error")}};
  }
  return std::optional<ControllerMessage>{};
}

}  // namespace tervol::signalling
