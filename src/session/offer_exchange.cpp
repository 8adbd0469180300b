#include "session/offer_exchange.hpp"

#include <utility>

#include "core/console.hpp"
#include "rtc/async_ops.hpp"
#include "session/connection_proof.hpp"
#include "session/peer.hpp"

namespace tervol::session {

std::string refusal_error_text(const std::string& reason) {
  return "el equipo remoto rechazó la conexión: " + core::escape_control(reason);
}

core::Result<std::optional<protocol::ControllerMessage>> read_controller_frame(const signalling::SignalFrame& frame) {
  switch (frame.kind) {
    case signalling::SignalFrameKind::end:
      return core::Error("el servidor cerró la conexión");
    case signalling::SignalFrameKind::error:
      return core::Error(frame.data);
    case signalling::SignalFrameKind::binary:
    case signalling::SignalFrameKind::close:  // the end of the stream follows
      return std::optional<protocol::ControllerMessage>{};
    case signalling::SignalFrameKind::text:
      break;
  }
  auto message = protocol::read_controller_message(frame.data);
  if (!message) return core::Error(core::escape_control(message.error().text()));
  if (*message) {
    if (auto* error = std::get_if<protocol::ServerError>(&**message)) {
      // The server's own text: shown to the user, so nothing in it may act on the terminal.
      error->msg = core::escape_control(error->msg);
    }
  }
  return message;
}

awaitable<core::Status> connect_signalling_offer(const std::string& host_id,
                                                 const std::string& password,
                                                 rtc::PeerConnectionPtr peer,
                                                 signalling::SignallingWriter& writer,
                                                 signalling::SignallingReader& reader) {
  auto offer = co_await rtc::async_create_offer(peer);
  if (!offer) co_return offer.error();
  rtc::SessionDescription local_offer = std::move(offer).value();
  auto local = co_await rtc::async_set_local_description(peer, std::move(local_offer));
  if (!local) co_return local.error();
  auto sdp = co_await gathered_local_sdp(peer);
  if (!sdp) co_return sdp.error();

  const std::string proof = connection_proof(password, host_id, *sdp);
  std::string offer_text = protocol::client_text(protocol::ClientMessage{protocol::OfferMessage{*sdp, proof}});
  auto sent = co_await writer.send_text(std::move(offer_text));
  if (!sent) co_return sent.error();

  for (;;) {
    auto read = read_controller_frame(co_await reader.next());
    if (!read) co_return read.error();
    if (!*read) continue;
    auto& message = **read;
    if (auto* refusal = std::get_if<protocol::HostRefusal>(&message)) {
      co_return core::Error(refusal_error_text(refusal->reason));
    }
    if (auto* error = std::get_if<protocol::ServerError>(&message)) {
      co_return core::Error(std::move(error->msg));
    }
    if (auto* answer = std::get_if<protocol::HostAnswer>(&message)) {
      rtc::SessionDescription remote_answer{rtc::SdpType::answer, std::move(answer->answer)};
      co_return co_await rtc::async_set_remote_description(peer, std::move(remote_answer));
    }
    // A second "connected", or any other kind: skipped.
  }
}

}  // namespace tervol::session
