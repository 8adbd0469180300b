#include "protocol/signal_messages.hpp"

#include "core/overloaded.hpp"

namespace tervol::protocol {
namespace {

// A key that is absent, or a value that is not an object, reads as null.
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
  return string_member(message, KEY_KIND);
}

// A connection number as the hub takes it: a JSON integer that is not negative.
std::optional<std::uint64_t> connection_number(const core::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

core::Json to_json(const ClientMessage& message) {
  return std::visit(
      core::Overloaded{
          [](const RegisterMessage&) { return core::Json{{KEY_KIND, KIND_REGISTER}}; },
          [](const ConnectMessage& m) { return core::Json{{KEY_KIND, KIND_CONNECT}, {KEY_ID, m.id}}; },
          [](const OfferMessage& m) {
            return core::Json{{KEY_KIND, KIND_SIGNAL},
                              {KEY_DATA, {{KEY_OFFER, m.offer}, {KEY_PROOF, m.proof}}}};
          },
          [](const AnswerMessage& m) {
            return core::Json{{KEY_KIND, KIND_SIGNAL}, {KEY_TO, m.to}, {KEY_DATA, {{KEY_ANSWER, m.answer}}}};
          },
          [](const RefusalMessage& m) {
            return core::Json{{KEY_KIND, KIND_SIGNAL}, {KEY_TO, m.to}, {KEY_DATA, {{KEY_ERROR, m.error}}}};
          },
      },
      message);
}

core::Json to_json(const HubMessage& message) {
  return std::visit(
      core::Overloaded{
          [](const RegisteredMessage& m) { return core::Json{{KEY_KIND, KIND_REGISTERED}, {KEY_ID, m.id}}; },
          [](const ConnectedMessage& m) { return core::Json{{KEY_KIND, KIND_CONNECTED}, {KEY_ICE, m.ice}}; },
          [](const ServerError& m) { return core::Json{{KEY_KIND, KIND_ERROR}, {KEY_MSG, m.msg}}; },
          [](const SignalToHost& m) {
            return core::Json{{KEY_KIND, KIND_SIGNAL}, {KEY_DATA, m.data}, {KEY_FROM, m.from}, {KEY_ICE, m.ice}};
          },
          [](const SignalToController& m) { return core::Json{{KEY_KIND, KIND_SIGNAL}, {KEY_DATA, m.data}}; },
      },
      message);
}

}  // namespace

std::string client_text(const ClientMessage& message) { return core::to_compact(to_json(message)); }

std::string hub_text(const HubMessage& message) { return core::to_compact(to_json(message)); }

std::optional<HubRequest> read_hub_request(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::nullopt;
  const auto kind = kind_of(*parsed);
  if (!kind) return std::nullopt;

  if (*kind == KIND_REGISTER) return RegisterMessage{};
  if (*kind == KIND_CONNECT) return ConnectMessage{string_member(*parsed, KEY_ID).value_or("")};
  if (*kind == KIND_SIGNAL) {
    // The payload is moved out rather than copied: it may be up to a whole message long.
    ClientSignal signal;
    if (auto it = parsed->find(KEY_DATA); it != parsed->end()) signal.data = std::move(*it);
    signal.to = connection_number(member(*parsed, KEY_TO));
    return signal;
  }
  return std::nullopt;
}

std::optional<HostMessage> read_host_message(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::nullopt;
  const auto kind = kind_of(*parsed);
  if (!kind) return std::nullopt;

  if (*kind == KIND_REGISTERED) {
    return RegisteredMessage{string_member(*parsed, KEY_ID).value_or("")};
  }
  if (*kind == KIND_SIGNAL) {
    const auto& data = member(*parsed, KEY_DATA);
    return RelayedOffer{member(*parsed, KEY_FROM), string_member(data, KEY_OFFER).value_or(""),
                        string_member(data, KEY_PROOF), member(*parsed, KEY_ICE)};
  }
  if (*kind == KIND_ERROR) {
    return ServerError{string_member(*parsed, KEY_MSG).value_or("error del servidor")};
  }
  return std::nullopt;
}

core::Result<std::optional<ControllerMessage>> read_controller_message(std::string_view text) {
  auto read = core::read_json(text);
  if (!read) return read.error();
  const core::Json parsed = std::move(read).value();
  const auto kind = kind_of(parsed);
  if (!kind) return std::optional<ControllerMessage>{};

  if (*kind == KIND_CONNECTED) {
    return std::optional<ControllerMessage>{ConnectedMessage{member(parsed, KEY_ICE)}};
  }
  if (*kind == KIND_SIGNAL) {
    const auto& data = member(parsed, KEY_DATA);
    if (auto reason = string_member(data, KEY_ERROR)) {
      return std::optional<ControllerMessage>{HostRefusal{std::move(*reason)}};
    }
    return std::optional<ControllerMessage>{HostAnswer{string_member(data, KEY_ANSWER).value_or("")}};
  }
  if (*kind == KIND_ERROR) {
    return std::optional<ControllerMessage>{
        ServerError{string_member(parsed, KEY_MSG).value_or("error")}};
  }
  return std::optional<ControllerMessage>{};
}

}  // namespace tervol::protocol
