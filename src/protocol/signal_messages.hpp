#pragma once
// The signalling protocol between the hub and its clients (hosts and controllers): one JSON object
// per WebSocket text message, its kind under "t". Both sides write compact JSON with keys in
// ascending byte order (core::Json keeps them sorted) and read without caring about key order.
// Each reader keeps its own side's tolerance: defaults for missing or ill-typed values, and the
// kinds it ignores.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/error.hpp"
#include "core/json.hpp"

namespace tervol::protocol {

// ---- Kinds and keys --------------------------------------------------------------------------

inline constexpr const char* kind_register = "register";
inline constexpr const char* kind_registered = "registered";
inline constexpr const char* kind_connect = "connect";
inline constexpr const char* kind_connected = "connected";
inline constexpr const char* kind_signal = "signal";
inline constexpr const char* kind_error = "error";

inline constexpr const char* key_kind = "t";
inline constexpr const char* key_id = "id";
inline constexpr const char* key_data = "data";
inline constexpr const char* key_offer = "offer";
inline constexpr const char* key_proof = "proof";
inline constexpr const char* key_answer = "answer";
inline constexpr const char* key_error = "error";
inline constexpr const char* key_from = "from";
inline constexpr const char* key_to = "to";
inline constexpr const char* key_ice = "ice";
inline constexpr const char* key_msg = "msg";

// Texts the hub puts under "msg" of an "error".
inline constexpr std::string_view error_registration_off = "registro de hosts deshabilitado";
inline constexpr std::string_view error_unknown_id = "ID no encontrado";
inline constexpr std::string_view error_too_many_attempts = "demasiados intentos";

// Refusal texts a host puts under "error" of its reply's "data".
inline constexpr std::string_view refusal_wrong_proof = "contraseña incorrecta";
inline constexpr std::string_view refusal_busy = "el equipo ya está en una sesión";

// ---- Written by clients, read by the hub ----------------------------------------------------
// These have constructors on purpose, so that one built with braces is not an aggregate
// temporary (see core/asio.hpp).

// Host to hub, first message: {"t":"register"}.
struct RegisterMessage {};
// Controller to hub, first message: {"id":…,"t":"connect"}.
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

using ClientMessage =
    std::variant<RegisterMessage, ConnectMessage, OfferMessage, AnswerMessage, RefusalMessage>;

// The text of one WebSocket text message holding the message.
[[nodiscard]] std::string client_text(const ClientMessage& message);

// A "signal" as the hub reads it: its payload is passed on untouched.
struct ClientSignal {
  core::Json data;                 // "data", any JSON value, null when absent
  std::optional<std::uint64_t> to;  // "to" when a JSON integer that is not negative
};

using HubRequest = std::variant<RegisterMessage, ConnectMessage, ClientSignal>;

// Nothing for a text the hub ignores: not JSON, not an object, no string "t", or another kind.
// A "connect" whose "id" is not a string reads the empty ID.
[[nodiscard]] std::optional<HubRequest> read_hub_request(std::string_view text);

// ---- Written by the hub, read by clients ----------------------------------------------------

// Hub to host: {"id":…,"t":"registered"}.
struct RegisteredMessage {
  std::string id;  // when read: "id" when a string, else empty; not checked for form
};
// Hub to controller: {"ice":…,"t":"connected"}.
struct ConnectedMessage {
  core::Json ice;  // when read: unchanged, null when absent
};
// Hub to either: {"msg":…,"t":"error"}.
struct ServerError {
  std::string msg;  // when read: "msg" when a string, else the reader's default
};
// A controller's "signal" passed to its host: {"data":…,"from":…,"ice":…,"t":"signal"}.
struct SignalToHost {
  core::Json data;
  std::uint64_t from = 0;  // the controller's connection number
  core::Json ice;
};
// A host's "signal" passed to the controller it names: {"data":…,"t":"signal"}.
struct SignalToController {
  core::Json data;
};

using HubMessage =
    std::variant<RegisteredMessage, ConnectedMessage, ServerError, SignalToHost, SignalToController>;

[[nodiscard]] std::string hub_text(const HubMessage& message);

// ---- Read by the host ------------------------------------------------------------------------

struct RelayedOffer {
  core::Json from;                   // any JSON value, null when absent; goes back as "to"
  std::string offer;                 // data.offer when a string, else empty
  std::optional<std::string> proof;  // data.proof when a string; nothing is a wrong proof
  core::Json ice;                    // for parse_ice_servers; null when absent
};

using HostMessage = std::variant<RegisteredMessage, RelayedOffer, ServerError>;

// Nothing for a text the host ignores: not JSON, not an object, no string "t", or a kind it does
// not handle. A missing "msg" in "error" reads "error del servidor".
[[nodiscard]] std::optional<HostMessage> read_host_message(std::string_view text);

// ---- Read by the controller ------------------------------------------------------------------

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

}  // namespace tervol::protocol
