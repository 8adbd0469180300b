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
  return string_member(message, key_kind);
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
          [](const RegisterMessage&) { return core::Json{{key_kind, kind_register}}; },
          [](const ConnectMessage& m) { return core::Json{{key_kind, kind_connect}, {key_id, m.id}}; },
          [](const OfferMessage& m) {
            return core::Json{{key_kind, kind_signal},
                              {key_data, {{key_offer, m.offer}, {key_proof, m.proof}}}};
          },
          [](const AnswerMessage& m) {
            return core::Json{{key_kind, kind_signal}, {key_to, m.to}, {key_data, {{key_answer, m.answer}}}};
          },
          [](const RefusalMessage& m) {
            return core::Json{{key_kind, kind_signal}, {key_to, m.to}, {key_data, {{key_error, m.error}}}};
          },
      },
      message);
}

core::Json to_json(const HubMessage& message) {
  return std::visit(
      core::Overloaded{
          [](const RegisteredMessage& m) { return core::Json{{key_kind, kind_registered}, {key_id, m.id}}; },
          [](const ConnectedMessage& m) { return core::Json{{key_kind, kind_connected}, {key_ice, m.ice}}; },
          [](const ServerError& m) { return core::Json{{key_kind, kind_error}, {key_msg, m.msg}}; },
          [](const SignalToHost& m) {
            return core::Json{{key_kind, kind_signal}, {key_data, m.data}, {key_from, m.from}, {key_ice, m.ice}};
          },
          [](const SignalToController& m) { return core::Json{{key_kind, kind_signal}, {key_data, m.data}}; },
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

  if (*kind == kind_register) return RegisterMessage{};
  if (*kind == kind_connect) return ConnectMessage{string_member(*parsed, key_id).value_or("")};
  if (*kind == kind_signal) {
    // The payload is moved out rather than copied: it may be up to a whole message long.
    ClientSignal signal;
    if (auto it = parsed->find(key_data); it != parsed->end()) signal.data = std::move(*it);
    signal.to = connection_number(member(*parsed, key_to));
    return signal;
  }
  return std::nullopt;
}

std::optional<HostMessage> read_host_message(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::nullopt;
  const auto kind = kind_of(*parsed);
  if (!kind) return std::nullopt;

  if (*kind == kind_registered) {
    return RegisteredMessage{string_member(*parsed, key_id).value_or("")};
  }
  if (*kind == kind_signal) {
    const auto& data = member(*parsed, key_data);
    return RelayedOffer{member(*parsed, key_from), string_member(data, key_offer).value_or(""),
                        string_member(data, key_proof), member(*parsed, key_ice)};
  }
  if (*kind == kind_error) {
    return ServerError{string_member(*parsed, key_msg).value_or("error del servidor")};
  }
  return std::nullopt;
}

core::Result<std::optional<ControllerMessage>> read_controller_message(std::string_view text) {
  auto read = core::read_json(text);
  if (!read) return read.error();
  const core::Json parsed = std::move(read).value();
  const auto kind = kind_of(parsed);
  if (!kind) return std::optional<ControllerMessage>{};

  if (*kind == kind_connected) {
    return std::optional<ControllerMessage>{ConnectedMessage{member(parsed, key_ice)}};
  }
  if (*kind == kind_signal) {
    const auto& data = member(parsed, key_data);
    if (auto reason = string_member(data, key_error)) {
      return std::optional<ControllerMessage>{HostRefusal{std::move(*reason)}};
    }
    return std::optional<ControllerMessage>{HostAnswer{string_member(data, key_answer).value_or("")}};
  }
  if (*kind == kind_error) {
    return std::optional<ControllerMessage>{
        ServerError{string_member(parsed, key_msg).value_or("error")}};
  }
  return std::optional<ControllerMessage>{};
}

}  // namespace tervol::protocol
