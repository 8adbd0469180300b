#pragma once
// The session description of a data-channel-only WebRTC session: what we write in offers and
// answers, and what we take from a peer's (RFC 8866 syntax, RFC 8841 for the data m-line, RFC
// 8839 for the ICE attributes, RFC 8122 for the fingerprint).
//
// The reader accepts what Chromium, Firefox and GStreamer send: LF or CRLF line ends, unknown
// lines and attributes ignored, transport attributes (ice-ufrag, ice-pwd, ice-options,
// fingerprint, setup, end-of-candidates) at session level inherited by the data section unless
// it carries its own. Only the first data section counts (`m=application … webrtc-datachannel`,
// or the older `DTLS/SCTP <port>` with `a=sctpmap:<port> webrtc-datachannel …`); audio, video and
// any later application sections are skipped. A data section with port 0 is a rejected one and
// the description is refused (so is a data section marked bundle-only behind another section: a
// data-only session never makes one). Transport attributes are taken from the data section or the
// session level, never from another media section. Bounded: 64 KiB, 1000 lines, 64 candidates of
// at most 512 bytes each, so what write_sdp makes of a description read stays within the bounds.
//
// Pure: no I/O.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tervol::rtc_stack {

// a=setup (RFC 8842): the offerer says actpass, the answerer picks active (DTLS client) or passive.
enum class SdpSetup { actpass, active, passive };
[[nodiscard]] std::string_view to_string(SdpSetup setup);

// a=fingerprint (RFC 8122), kept as the text it travels as: "sha-256" and "AB:CD:…".
struct SdpFingerprint {
  std::string algorithm;
  std::string value;
  friend bool operator==(const SdpFingerprint&, const SdpFingerprint&) = default;
};

struct SessionSdp {
  std::string ice_ufrag;
  std::string ice_pwd;
  std::vector<std::string> ice_options;  // e.g. "trickle"; informational only
  SdpFingerprint fingerprint;
  SdpSetup setup = SdpSetup::actpass;  // also when the peer wrote none: the role is left open
  std::string mid = "0";  // empty when the peer wrote none; then no a=mid or a=group is written
  std::uint16_t sctp_port = 5000;
  // Largest message the sender of this description can receive; 0 means no limit (RFC 8841 §6).
  std::uint64_t max_message_size = 65536;
  // The value of each a=candidate attribute ("<foundation> <component> <transport> <priority>
  // <address> <port> typ <type> …"); its shape is checked, its meaning is the ICE agent's.
  std::vector<std::string> candidates;
  bool end_of_candidates = false;
  friend bool operator==(const SessionSdp&, const SessionSdp&) = default;
};

// RFC 8841 §6.1: without a=max-message-size the peer can take 64 KiB.
inline constexpr std::uint64_t sdp_default_max_message_size = 65536;
inline constexpr std::size_t sdp_max_bytes = 64 * 1024;
inline constexpr std::size_t sdp_max_lines = 1000;
inline constexpr std::size_t sdp_max_candidates = 64;

// Reads a peer's description; the error text is the Spanish headline for the user.
[[nodiscard]] core::Result<SessionSdp> read_sdp(std::string_view text);

// Writes our description with CRLF line ends. `session_id` goes into the o= line (JSEP wants it
// below 2^63; the top bit is cleared). The fields must be ones read_sdp accepts.
[[nodiscard]] std::string write_sdp(const SessionSdp& sdp, std::uint64_t session_id);

}  // namespace tervol::rtc_stack
