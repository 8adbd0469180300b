#pragma once
// The signalling messages a client writes and reads: one JSON object per WebSocket text message,
// its kind under "t". Written compactly with keys in ascending byte order; read without caring
// about key order, with the defaults below for missing or ill-typed values.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/error.hpp"
#include "core/json.hpp"

namespace tervol::signalling {

// ---- Written by clients --------------------------------------------------------------------
// These have constructors on purpose, so that one built with braces is not an aggregate
// temporary (see core/asio.hpp).

// Host to server, first message: {"t":"register"}.
struct RegisterMessage {};
// Controller to server, first message: {"id":…,"t":"connect"}.
struct ConnectMessage {
  explicit ConnectMessage(std::string id_) : id(std::move(id_)) {}
  std::string id;
};
// Controller's offer: {"data":{"offer":…,"proof":…},"t":"signal"}.
struct OfferMessage {
  OfferMessage(std::string offer_, std::string proof_)
      : offer(std::move(offer_)), proof(std::move(proof_)) {}
  std::string offer;
  std::string proof;
};
// Host's reply with its answer: {"data":{"answer":…},"t":"signal","to":…}.
struct AnswerMessage {
  AnswerMessage(core::Json to_, std::string answer_)
      : to(std::move(to_)), answer(std::move(answer_)) {}
  core::Json to;  // the relayed offer's "from", copied unchanged
  std::string answer;
};
// Host's refusal: {"data":{"error":…},"t":"signal","to":…}.
struct RefusalMessage {
  RefusalMessage(core::Json to_, std::string error_)
      : to(std::move(to_)), error(std::move(error_)) {}
  core::Json to;
  std::string error;
};

using SignalMessage =
    std::variant<RegisterMessage, ConnectMessage, OfferMessage, AnswerMessage, RefusalMessage>;

[[nodiscard]] core::Json to_json(const SignalMessage& message);

// The text of one WebSocket text message holding `value` as compact JSON.
[[nodiscard]] std::string json_text_message(const core::Json& value);
[[nodiscard]] std::string json_text_message(const SignalMessage& message);

// Refusal texts a host puts in its reply.
inline constexpr std::string_view REFUSAL_WRONG_PROOF = "contraseña incorrecta";
inline constexpr std::string_view REFUSAL_BUSY = "el equipo ya está en una sesión";

// ---- Read by the host ------------------------------------------------------------------------

struct RegisteredMessage {
  std::string id;  // "id" when a string, else empty; not checked for form
};
struct RelayedOffer {
  core::Json from;                   // any JSON value, null when absent; goes back as "to"
  std::string offer;                 // data.offer when a string, else empty
  std::optional<std::string> proof;  // data.proof when a string; nothing is a wrong proof
  core::Json ice;                    // for parse_ice_servers; null when absent
};
struct ServerError {
  std::string msg;  // "msg" when a string, else the reader's default
};

using HostMessage = std::variant<RegisteredMessage, RelayedOffer, ServerError>;

// Nothing for a text the host ignores: not JSON, not an object, no string "t", or a kind it does
// not handle. A missing "msg" in "error" reads "error del servidor".
[[nodiscard]] std::optional<HostMessage> read_host_message(std::string_view text);

// ---- Read by the controller ------------------------------------------------------------------

struct ConnectedMessage {
  core::Json ice;  // unchanged, null when absent
};
struct HostAnswer {
  std::string answer;  // data.answer when a string, else empty
};
struct HostRefusal {
  std::string reason;  // data.error, a string
};

using ControllerMessage = std::variant<ConnectedMessage, HostAnswer, HostRefusal, ServerError>;

// A text that is not JSON is an error carrying the JSON reader's text (the controller ends its
// wait with it). Nothing for a message it skips: not an object, no string "t", another kind.
// A missing "msg" in "error" reads "error".
[[nodiscard]] core::Result<std::optional<ControllerMessage>> read_controller_message(
    std::string_view text);

}  // namespace tervol::signalling
