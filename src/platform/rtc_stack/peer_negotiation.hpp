#pragma once
// The offer/answer rules of one connection, apart from its transports: which step may follow
// which, what our description says, and what the peer's decides (our DTLS role, the certificate
// it must show, its SCTP port). Non-trickle: our description carries every gathered candidate.
//
// Pure: no I/O. PeerCore calls it on the NetworkLoop's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/rtc_stack/certificate.hpp"
#include "platform/rtc_stack/dtls_transport.hpp"
#include "platform/rtc_stack/ice_transport.hpp"
#include "platform/rtc_stack/sctp_transport.hpp"
#include "platform/rtc_stack/sdp.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::rtc_stack {

// What our descriptions announce: we take any message a browser may send (its default is
// 256 KiB), while we send at most rtc::max_message_size.
inline constexpr std::uint64_t announced_max_message_size = 262144;

// Where a connection's negotiation stands.
struct NegotiationState {
  bool ice_started = false;  // the ICE agent exists, with the role below
  bool controlling = false;
  bool local_set = false;
  bool remote_set = false;
  rtc::SdpType remote_type = rtc::SdpType::offer;
};

// An answer needs the peer's offer.
[[nodiscard]] bool may_answer(const NegotiationState& state);
// One negotiation per connection: a second local description would restart nothing. An offer
// needs our controlling agent, an answer the peer's offer.
[[nodiscard]] bool may_set_local(const NegotiationState& state, bool offer);
// The peer's offer comes before we offer; its answer after our offer is set.
[[nodiscard]] bool may_set_remote(const NegotiationState& state, bool offer);

// Our description of `type`; an answer follows the peer's offer `remote`.
[[nodiscard]] SessionSdp our_sdp(rtc::SdpType type, const IceLocalDescription& gathered,
                                 const Certificate& certificate, const std::optional<SessionSdp>& remote);

// The peer's candidates as the ICE layer takes them.
[[nodiscard]] std::vector<std::string> ice_candidate_lines(const SessionSdp& remote);

// Our DTLS role, from the peer's a=setup and whether its description was the offer.
[[nodiscard]] DtlsRole our_dtls_role(rtc::SdpType remote_type, SdpSetup remote_setup);

// The fingerprint the peer's certificate must match.
[[nodiscard]] core::Result<Fingerprint> peer_fingerprint(const SessionSdp& remote);

// The association both descriptions agreed on (its heartbeat is the caller's).
[[nodiscard]] SctpTransport::Options sctp_options(const SessionSdp& remote);

}  // namespace tervol::rtc_stack
