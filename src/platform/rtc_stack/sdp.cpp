#include "platform/rtc_stack/sdp.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/parse.hpp"

namespace tervol::rtc_stack {
namespace {
// Named, so that helpers of the other files of a unity batch cannot clash with these.
namespace sdp_internal {

core::Error refuse(std::string_view what) {
  return core::Error("descripción de sesión " + std::string(what));
}

// Digits only (no sign), in range.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  return core::parse_unsigned(text, max);
}

// RFC 8839 ice-char: ALPHA / DIGIT / "+" / "/".
bool ice_chars(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/';
    if (!ok) return false;
  }
  return true;
}

// Visible ASCII without blanks: what a token of these attributes may hold.
bool visible_token(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (const char c : text) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

bool alnum_token(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Words separated by one or more spaces.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// "<foundation> <component> <transport> <priority> <address> <port> typ <type> [<name> <value>]…"
// (RFC 8839 §5.1). Extensions after the type are the ICE agent's business.
bool candidate_shape(std::string_view value) {
  if (value.size() > 512) return false;
  const auto w = words(value);
  if (w.size() < 8) return false;
  const auto component = decimal(w[1], 256);
  const auto port = decimal(w[5], 65535);
  return ice_chars(w[0], 1, 32) && component && *component >= 1 && alnum_token(w[2], 16) &&
         decimal(w[3], 0xFFFFFFFFu) && visible_token(w[4], 255) && port && w[6] == "typ" &&
         alnum_token(w[7], 16);
}

// "sha-256 AB:CD:…": a hash name and colon-separated hex pairs (RFC 8122 §5).
bool fingerprint_shape(std::string_view algorithm, std::string_view value) {
  if (!alnum_token(algorithm, 32) || value.empty() || value.size() > 64 * 3 - 1) return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (value.size() % 3 != 2) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i % 3 == 2 ? value[i] != ':' : !hex(value[i])) return false;
  }
  return true;
}

// The attributes of one level (session or one media section). The first of a single-valued
// attribute wins.
struct Level {
  std::optional<std::string_view> ufrag, pwd, ice_options, fingerprint, setup, mid, sctp_port, max_message_size;
  std::vector<std::string_view> candidates;
  std::vector<std::string_view> sctpmaps;
  bool end_of_candidates = false;

  void add(std::string_view attribute) {
    const std::size_t colon = attribute.find(':');
    const std::string_view name = attribute.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view{} : attribute.substr(colon + 1);
    auto first = [&](std::optional<std::string_view>& slot) {
      if (!slot) slot = value;
    };
    if (name == "ice-ufrag") first(ufrag);
    else if (name == "ice-pwd") first(pwd);
    else if (name == "ice-options") first(ice_options);
    else if (name == "fingerprint") first(fingerprint);
    else if (name == "setup") first(setup);
    else if (name == "mid") first(mid);
    else if (name == "sctp-port") first(sctp_port);
    else if (name == "max-message-size") first(max_message_size);
    else if (name == "candidate") candidates.push_back(value);
    else if (name == "sctpmap") sctpmaps.push_back(value);
    else if (name == "end-of-candidates") end_of_candidates = true;
  }
};

struct MediaSection {
  std::vector<std::string_view> m;  // media, port, proto, formats…
  Level level;
};

// The SCTP port when the section is a data channel section, by its m-line (RFC 8841 §4) or the
// older "DTLS/SCTP <port>" form with its a=sctpmap.
std::optional<std::uint16_t> data_section_port(const MediaSection& section) {
  const auto& m = section.m;
  if (m[0] != "application") return std::nullopt;
  if ((m[2] == "UDP/DTLS/SCTP" || m[2] == "TCP/DTLS/SCTP") && m[3] == "webrtc-datachannel") return std::uint16_t{0};
  if (m[2] != "DTLS/SCTP") return std::nullopt;
  const auto port = decimal(m[3], 65535);
  if (!port || *port == 0) return std::nullopt;
  for (const auto map : section.level.sctpmaps) {
    const auto w = words(map);
    if (w.size() >= 2 && w[0] == m[3] && w[1] == "webrtc-datachannel") return static_cast<std::uint16_t>(*port);
  }
  return std::nullopt;
}

bool m_line_shape(const std::vector<std::string_view>& m) {
  if (m.size() < 4 || !visible_token(m[0], 32) || !visible_token(m[2], 64)) return false;
  const std::string_view port = m[1].substr(0, m[1].find('/'));
  if (!decimal(port, 65535)) return false;
  return port.size() == m[1].size() || decimal(m[1].substr(port.size() + 1), 65535).has_value();
}

core::Result<SessionSdp> assemble(const Level& session, const MediaSection& data, std::uint16_t legacy_port) {
  auto pick = [&](const std::optional<std::string_view> Level::*field) {
    return (data.level.*field) ? data.level.*field : session.*field;
  };
  SessionSdp out;

  const auto ufrag = pick(&Level::ufrag);
  if (!ufrag) return refuse("sin a=ice-ufrag");
  if (!ice_chars(*ufrag, 4, 256)) return refuse("con un a=ice-ufrag no válido");
  out.ice_ufrag = *ufrag;
  const auto pwd = pick(&Level::pwd);
  if (!pwd) return refuse("sin a=ice-pwd");
  if (!ice_chars(*pwd, 22, 256)) return refuse("con un a=ice-pwd no válido");
  out.ice_pwd = *pwd;
  if (const auto options = pick(&Level::ice_options)) {
    if (options->size() > 256) return refuse("con un a=ice-options no válido");
    for (const auto option : words(*options)) {
      if (!visible_token(option, 64)) return refuse("con un a=ice-options no válido");
      out.ice_options.emplace_back(option);
    }
  }

  const auto fingerprint = pick(&Level::fingerprint);
  if (!fingerprint) return refuse("sin a=fingerprint");
  const std::size_t blank = fingerprint->find(' ');
  const std::string_view algorithm = fingerprint->substr(0, blank);
  const std::string_view value = blank == std::string_view::npos ? std::string_view{} : fingerprint->substr(blank + 1);
  if (!fingerprint_shape(algorithm, value)) return refuse("con un a=fingerprint no válido");
  out.fingerprint = {std::string(algorithm), std::string(value)};

  // Absent: the peer leaves the DTLS role open, as an offer does.
  if (const auto setup = pick(&Level::setup)) {
    if (*setup == "actpass") out.setup = SdpSetup::actpass;
    else if (*setup == "active") out.setup = SdpSetup::active;
    else if (*setup == "passive") out.setup = SdpSetup::passive;
    else return refuse("con un a=setup no válido");
  }

  out.mid.clear();
  if (data.level.mid) {
    if (!visible_token(*data.level.mid, 256)) return refuse("con un a=mid no válido");
    out.mid = *data.level.mid;
  }

  if (legacy_port != 0) {
    out.sctp_port = legacy_port;
  } else if (data.level.sctp_port) {
    const auto port = decimal(*data.level.sctp_port, 65535);
    if (!port || *port == 0) return refuse("con un a=sctp-port no válido");
    out.sctp_port = static_cast<std::uint16_t>(*port);
  }
  out.max_message_size = sdp_default_max_message_size;
  if (data.level.max_message_size) {
    const auto size = decimal(*data.level.max_message_size, UINT64_MAX);
    if (!size) return refuse("con un a=max-message-size no válido");
    out.max_message_size = *size;
  }

  if (data.level.candidates.size() > sdp_max_candidates) return refuse("con demasiados candidatos (más de 64)");
  for (const auto candidate : data.level.candidates) {
    if (!candidate_shape(candidate)) return refuse("con un a=candidate mal formado");
    out.candidates.emplace_back(candidate);
  }
  out.end_of_candidates = data.level.end_of_candidates || session.end_of_candidates;
  return out;
}

core::Result<SessionSdp> read(std::string_view text) {
  if (text.size() > sdp_max_bytes) return refuse("demasiado grande (más de 64 KiB)");

  Level session;
  std::vector<MediaSection> sections;
  std::size_t lines = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (++lines > sdp_max_lines) return refuse("con demasiadas líneas (más de 1000)");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    for (const char c : line) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
        return refuse("con caracteres de control");
      }
    }
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      return refuse("con una línea mal formada");
    }
    if (lines == 1 && line != "v=0") return refuse("que no empieza por v=0");
    const std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      MediaSection section{words(value), {}};
      if (!m_line_shape(section.m)) return refuse("con una línea m= mal formada");
      sections.push_back(std::move(section));
    } else if (line[0] == 'a') {
      (sections.empty() ? session : sections.back().level).add(value);
    }
  }
  if (lines == 0) return refuse("vacía");

  for (const auto& section : sections) {
    const auto legacy_port = data_section_port(section);
    if (!legacy_port) continue;
    if (decimal(section.m[1].substr(0, section.m[1].find('/')), 65535) == 0u) {
      return refuse("con el canal de datos rechazado (puerto 0)");
    }
    return assemble(session, section, *legacy_port);
  }
  return refuse("sin sección de canal de datos (m=application … webrtc-datachannel)");
}

}  // namespace sdp_internal
}  // namespace

std::string_view to_string(SdpSetup setup) {
  switch (setup) {
    case SdpSetup::actpass: return "actpass";
    case SdpSetup::active: return "active";
    case SdpSetup::passive: return "passive";
  }
  return "?";
}

core::Result<SessionSdp> read_sdp(std::string_view text) { return sdp_internal::read(text); }

std::string write_sdp(const SessionSdp& sdp, std::uint64_t session_id) {
  std::string out;
  auto line = [&out](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out.append(a).append(b).append(c).append("\r\n");
  };
  line("v=0");
  line("o=- ", std::to_string(session_id & 0x7FFF'FFFF'FFFF'FFFFu), " 2 IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  if (!sdp.mid.empty()) line("a=group:BUNDLE ", sdp.mid);
  line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  line("c=IN IP4 0.0.0.0");
  line("a=ice-ufrag:", sdp.ice_ufrag);
  line("a=ice-pwd:", sdp.ice_pwd);
  if (!sdp.ice_options.empty()) {
    std::string options;
    for (const auto& option : sdp.ice_options) options.append(options.empty() ? "" : " ").append(option);
    line("a=ice-options:", options);
  }
  line("a=fingerprint:", sdp.fingerprint.algorithm + " ", sdp.fingerprint.value);
  line("a=setup:", to_string(sdp.setup));
  if (!sdp.mid.empty()) line("a=mid:", sdp.mid);
  line("a=sctp-port:", std::to_string(sdp.sctp_port));
  line("a=max-message-size:", std::to_string(sdp.max_message_size));
  for (const auto& candidate : sdp.candidates) line("a=candidate:", candidate);
  if (sdp.end_of_candidates) line("a=end-of-candidates");
  return out;
}

}  // namespace tervol::rtc_stack
