// The client's messages and connection against the real signalling hub on loopback: a host
// registers, a controller asks for it, and an offer with its proof goes across and back.

#include <gtest/gtest.h>

#include <array>

#include "session/connection_proof.hpp"
#include "session/signalled_ice_servers.hpp"
#include "protocol/signal_messages.hpp"
#include "signalling/signalling.hpp"
#include "local_hub.hpp"
#include "session_signal_servers.hpp"
#include "support/local_signalling_server.hpp"

namespace tervol::session {
namespace {

using namespace test;

// The next text frame read by the host's reader as a host message (bounded).
awaitable<std::optional<protocol::HostMessage>> host_read(signalling::SignallingReader& reader) {
  for (int i = 0; i < 10; ++i) {
    auto frame = co_await reader.next();
    if (frame.kind != signalling::SignalFrameKind::text) co_return std::nullopt;
    if (auto message = protocol::read_host_message(frame.data)) co_return message;
  }
  co_return std::nullopt;
}

awaitable<std::optional<protocol::ControllerMessage>> controller_read(signalling::SignallingReader& reader) {
  for (int i = 0; i < 10; ++i) {
    auto frame = co_await reader.next();
    if (frame.kind != signalling::SignalFrameKind::text) co_return std::nullopt;
    auto message = protocol::read_controller_message(frame.data);
    if (!message) co_return std::nullopt;
    if (*message) co_return std::move(**message);
  }
  co_return std::nullopt;
}

struct Exchange {
  std::string step;  // the last step reached
  std::string id;
  std::size_t ice_entries = 99;
  std::string answer;
  std::string refusal;
  std::string unknown_id_error;
};

TEST(SignallingHub, OfferAndAnswerCrossTheHub) {
  LocalHub hub;
  const std::string url = hub.url();
  const Exchange got = run_client<Exchange>([url](asio::any_io_executor) -> awaitable<Exchange> {
    Exchange out;
    // The hub may still be binding: a bounded number of attempts.
    std::optional<signalling::SignallingConnection> host;
    for (int i = 0; i < 50 && !host; ++i) {
      auto attempt = co_await signalling::connect_signalling(url);
      if (attempt) {
        host.emplace(std::move(attempt).value());
      } else {
        asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
        co_await pause.async_wait(use_awaitable);
      }
    }
    if (!host) co_return out;
    out.step = "host connected";
    // Messages are made right inside the awaiting expression, as the flows will write them.
    auto sent = co_await host->writer.send_text(protocol::client_text(protocol::RegisterMessage{}));
    if (!sent) co_return out;
    auto pinged = co_await host->writer.send_ping();
    if (!pinged) co_return out;
    auto registered = co_await host_read(host->reader);
    if (!registered || !std::holds_alternative<protocol::RegisteredMessage>(*registered)) co_return out;
    out.id = std::get<protocol::RegisteredMessage>(*registered).id;
    out.step = "registered";

    const std::string password = new_host_password();
    const std::array<bool, 2> proofs = {false, true};
    for (bool right_proof : proofs) {
      auto controller = co_await signalling::connect_signalling(url);
      if (!controller) co_return out;
      sent = co_await controller->writer.send_text(protocol::client_text(protocol::ConnectMessage{out.id}));
      if (!sent) co_return out;
      auto connected = co_await controller_read(controller->reader);
      if (!connected || !std::holds_alternative<protocol::ConnectedMessage>(*connected)) co_return out;
      out.ice_entries = parse_ice_servers(std::get<protocol::ConnectedMessage>(*connected).ice).size();
      out.step = "connected";

      const std::string offer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n";
      std::string proof_password = "WRONG2";
      if (right_proof) proof_password = password;
      const std::string proof = connection_proof(proof_password, out.id, offer);
      sent = co_await controller->writer.send_text(protocol::client_text(protocol::OfferMessage{offer, proof}));
      if (!sent) co_return out;
      auto relayed = co_await host_read(host->reader);
      if (!relayed || !std::holds_alternative<protocol::RelayedOffer>(*relayed)) co_return out;
      const auto& request = std::get<protocol::RelayedOffer>(*relayed);
      out.step = "relayed";
      protocol::ClientMessage reply = protocol::RefusalMessage{request.from, std::string(protocol::refusal_wrong_proof)};
      if (proof_matches(password, out.id, request.offer, request.proof)) {
        reply = protocol::AnswerMessage{request.from, "v=0\r\na=answer\r\n"};
      }
      sent = co_await host->writer.send_text(protocol::client_text(reply));
      if (!sent) co_return out;

      auto outcome = co_await controller_read(controller->reader);
      if (!outcome) co_return out;
      if (auto* answer = std::get_if<protocol::HostAnswer>(&*outcome)) out.answer = answer->answer;
      if (auto* refusal = std::get_if<protocol::HostRefusal>(&*outcome)) out.refusal = refusal->reason;
    }

    auto stranger = co_await signalling::connect_signalling(url);
    if (!stranger) co_return out;
    sent = co_await stranger->writer.send_text(protocol::client_text(protocol::ConnectMessage{out.id + " "}));
    if (!sent) co_return out;
    auto error = co_await controller_read(stranger->reader);
    if (error && std::holds_alternative<protocol::ServerError>(*error)) {
      out.unknown_id_error = std::get<protocol::ServerError>(*error).msg;
    }
    out.step = "done";
    co_return out;
  });
  EXPECT_EQ(got.step, "done");
  EXPECT_EQ(got.id.size(), 9u);
  EXPECT_EQ(got.ice_entries, 0u);  // a hub without TURN
  EXPECT_EQ(got.refusal, "contraseña incorrecta");
  EXPECT_EQ(got.answer, "v=0\r\na=answer\r\n");
  EXPECT_EQ(got.unknown_id_error, "ID no encontrado");
}

}  // namespace
}  // namespace tervol::session
