#include "platform/rtc_stack/peer_negotiation.hpp"

#include <string_view>

namespace tervol::rtc_stack {
namespace {
namespace negotiation_internal {

constexpr std::string_view candidate_prefix = "candidate:";

}  // namespace negotiation_internal
}  // namespace

bool may_answer(const NegotiationState& state) {
  return state.remote_set && state.remote_type == rtc::SdpType::offer;
}

bool may_set_local(const NegotiationState& state, bool offer) {
  return !state.local_set && (offer ? (state.ice_started && state.controlling) : may_answer(state));
}

bool may_set_remote(const NegotiationState& state, bool offer) {
  return !state.remote_set &&
         (offer ? !(state.ice_started && state.controlling) : (state.local_set && state.controlling));
}

SessionSdp our_sdp(rtc::SdpType type, const IceLocalDescription& gathered, const Certificate& certificate,
                   const std::optional<SessionSdp>& remote) {
  using negotiation_internal::candidate_prefix;
  SessionSdp sdp;
  sdp.ice_ufrag = gathered.ufrag;
  sdp.ice_pwd = gathered.pwd;
  // The ICE layer's lines start "candidate:", the attribute's name, which write_sdp adds.
  for (std::string_view line : gathered.candidates) {
    if (line.starts_with(candidate_prefix)) line.remove_prefix(candidate_prefix.size());
    sdp.candidates.emplace_back(line);
  }
  sdp.end_of_candidates = true;
  sdp.fingerprint = {"sha-256", fingerprint_text(certificate.fingerprint())};
  sdp.max_message_size = announced_max_message_size;
  if (type == rtc::SdpType::offer) {
    sdp.setup = SdpSetup::actpass;
  } else {
    // RFC 8842: answer actpass with active, so the answerer is the DTLS client.
    sdp.setup = remote->setup == SdpSetup::active ? SdpSetup::passive : SdpSetup::active;
    sdp.mid = remote->mid;
  }
  return sdp;
}

std::vector<std::string> ice_candidate_lines(const SessionSdp& remote) {
  std::vector<std::string> lines;
  for (const auto& candidate : remote.candidates) {
    lines.push_back(std::string(negotiation_internal::candidate_prefix) + candidate);
  }
  return lines;
}

DtlsRole our_dtls_role(rtc::SdpType remote_type, SdpSetup remote_setup) {
  if (remote_type == rtc::SdpType::offer) {
    return remote_setup == SdpSetup::active ? DtlsRole::server : DtlsRole::client;
  }
  return remote_setup == SdpSetup::passive ? DtlsRole::client : DtlsRole::server;
}

core::Result<Fingerprint> peer_fingerprint(const SessionSdp& remote) {
  return parse_fingerprint(remote.fingerprint.algorithm + " " + remote.fingerprint.value);
}

SctpTransport::Options sctp_options(const SessionSdp& remote) {
  SctpTransport::Options options;
  options.remote_port = remote.sctp_port;
  options.max_message_size = announced_max_message_size;
  return options;
}

}  // namespace tervol::rtc_stack
