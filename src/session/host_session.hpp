#pragma once
// The host side: one registration with the signalling server, the ID and one-time password,
// proof checks, one live session at a time, kicks and stop.

#include <string>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "remote/files/file_transfers.hpp"
#include "session/events.hpp"
#include "session/flow_settings.hpp"
#include "session/host_backends.hpp"
#include "session/host_handlers.hpp"

namespace tervol::session {

inline constexpr int MAX_PASSWORD_FAILURES = 3;

// Everything one hosting run needs, handed over whole.
struct HostRequest {
  std::string server_url;
  HostBackends backends;
  HostSettings settings;
  remote::FileTransfers files;
  SharedFlag control_allowed;
  SharedFlag clipboard_allowed;
  HostEventSink events;
  core::StopSignal stop;
  core::Kick kick;  // closes every live session and keeps the registration
};

// Runs until `stop` (success) or a failure of the signalling connection (its error). Every way
// out closes the live sessions first. `stop` is watched in every phase, a negotiation included.
[[nodiscard]] awaitable<core::Status> host_session(HostRequest request);

// Status texts of the host flow.
[[nodiscard]] std::string wrong_password_status(int failures);
inline constexpr const char* password_regenerated_status =
    "Demasiados intentos fallidos: contraseña regenerada";
inline constexpr const char* negotiating_status = "Contraseña correcta, negociando la conexión...";
[[nodiscard]] std::string negotiation_failed_status(const core::Error& error);

}  // namespace tervol::session
