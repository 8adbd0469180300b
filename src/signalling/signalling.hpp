#pragma once
// The client's WebSocket connection to the signalling server (ws or wss), opened within one time
// limit and handed back as two halves: a writer and a reader of the same connection.
//
// Each half is move-only and meant to be owned by one task at a time; a send and a receive may be
// in progress at the same time, from any threads. The connection is closed (without a closing
// handshake) once both halves have been released.

#include <chrono>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::signalling {

inline constexpr std::chrono::seconds signal_connect_timeout{10};

enum class SignalFrameKind {
  text,    // a text message (the only signalling messages)
  binary,  // a binary message (never signalling; passed over by every reader)
  close,   // the server's close frame (already answered)
  end,     // the connection has ended; every later read gives `end` again
  error,   // a transport error; `data` holds its text; every later read gives `end`
};

struct SignalFrame {
  SignalFrameKind kind = SignalFrameKind::end;
  std::string data;  // payload of text/binary, the error text of `error`
};

namespace detail {
class SignallingLink;
class LinkOwner;
}  // namespace detail

class SignallingWriter {
 public:
  SignallingWriter(SignallingWriter&&) noexcept = default;
  SignallingWriter& operator=(SignallingWriter&&) noexcept = default;
  ~SignallingWriter() = default;

  // Sends one text message and completes once it has been written out. Sends are serialized and
  // always run to completion: cancelling the waiting task does not cut a message in half.
  // Fails with the WebSocket layer's error text.
  awaitable<core::Status> send_text(std::string text);
  // An empty WebSocket ping (the host's keep-alive).
  awaitable<core::Status> send_ping();

 private:
  friend struct SignallingAccess;
  SignallingWriter(std::shared_ptr<detail::SignallingLink> link,
                   std::shared_ptr<detail::LinkOwner> owner);
  std::shared_ptr<detail::SignallingLink> link_;
  std::shared_ptr<detail::LinkOwner> owner_;
};

class SignallingReader {
 public:
  SignallingReader(SignallingReader&&) noexcept = default;
  SignallingReader& operator=(SignallingReader&&) noexcept = default;
  ~SignallingReader() = default;

  // The next frame from the server. Pings and pongs are answered and consumed by the WebSocket
  // layer and never show up here. Cancelling a wait loses nothing: the frame stays for the next
  // call.
  awaitable<SignalFrame> next();

 private:
  friend struct SignallingAccess;
  SignallingReader(std::shared_ptr<detail::SignallingLink> link,
                   std::shared_ptr<detail::LinkOwner> owner);
  std::shared_ptr<detail::SignallingLink> link_;
  std::shared_ptr<detail::LinkOwner> owner_;
  bool ended_ = false;
};

struct SignallingConnection {
  SignallingWriter writer;
  SignallingReader reader;
};

// Opens the WebSocket at `url` (used exactly as given). Resolving, connecting, TLS (wss: SNI,
// host-name check, the system's CA store) and the upgrade together get `limit` (the flows use
// the default; tests pass a shorter one), counted from the call. Fails with
//   "no se pudo conectar con el servidor de señalización {url}" (the cause beneath it), or
//   "tiempo agotado conectando con el servidor {url}".
[[nodiscard]] awaitable<core::Result<SignallingConnection>> connect_signalling(
    std::string url, std::chrono::milliseconds limit = signal_connect_timeout);

// The failure text of a connection error, the error kept as its cause.
[[nodiscard]] core::Error signalling_connect_error(const std::string& url, core::Error cause);

}  // namespace tervol::signalling
