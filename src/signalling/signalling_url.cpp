#include "signalling/signalling_url.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <optional>

#include "core/host_port.hpp"
#include "core/percent.hpp"

namespace tervol::signalling {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// RFC 3986 reg-name characters: unreserved and sub-delims (percent-encoding is not used in
// host names that a resolver can look up).
bool is_host_char(char c) {
  return is_alpha(c) || is_digit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Path and query keep their printable ASCII as written; bytes a request line cannot carry
// (non-ASCII, and the few characters URL parsers escape there) are percent-encoded.
bool keeps_in_target(unsigned char c) {
  return c < 0x80 &&
         std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

core::Error invalid(std::string_view why) { return core::Error(std::string(why)); }

// Linux takes interface names of up to 15 bytes (IFNAMSIZ with its NUL); the characters are the
// URI zone's unreserved ones, so nothing else reaches the resolver.
constexpr std::size_t max_zone_bytes = 15;

bool is_zone_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

struct Ipv6Literal {
  std::string address;  // without the zone
  std::string host;     // for the resolver: address, then "%zone" when there is one
};

// The text inside the brackets: an IPv6 address and an optional zone after "%" (RFC 6874
// escapes that "%" as "%25"; the bare form is read too).
std::optional<Ipv6Literal> read_ipv6_literal(std::string_view text) {
  const auto percent = text.find('%');
  Ipv6Literal out{std::string(text.substr(0, percent)), {}};
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(out.address, ec);
  if (ec) return std::nullopt;
  out.host = out.address;
  if (percent == std::string_view::npos) return out;
  std::string_view zone = text.substr(percent + 1);
  if (zone.starts_with("25")) zone.remove_prefix(2);
  if (zone.empty() || zone.size() > max_zone_bytes || zone == "." || zone == ".." ||
      !std::all_of(zone.begin(), zone.end(), is_zone_char)) {
    return std::nullopt;
  }
  out.host += "%";
  out.host += zone;
  return out;
}

}  // namespace

core::Result<SignallingUrl> parse_signalling_url(std::string_view url) {
  // No blanks or control characters anywhere: a URL with a blank around it is invalid.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return invalid("invalid URL");
  }

  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) {
    return invalid("invalid URL: no scheme");
  }
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return invalid("invalid URL: bad scheme");
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return invalid("invalid URL: no host");
  rest.remove_prefix(2);

  SignallingUrl out;
  if (scheme == "ws") {
    out.tls = false;
  } else if (scheme == "wss") {
    out.tls = true;
  } else {
    return invalid("unsupported URL scheme");
  }

  // Authority up to the path, query or fragment.
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user info is never sent
  }
  out.host_header = std::string(authority);

  // An empty port after the colon means the default, as URL parsers read it.
  const core::HostPortRules rules{.port_required = false,
                                  .default_port = static_cast<std::uint16_t>(out.tls ? 443 : 80),
                                  .empty_port_is_default = true};
  auto address = core::parse_host_port(authority, rules);
  switch (address.fault) {
    case core::HostPortFault::none:
      break;
    case core::HostPortFault::bad_host:
      return invalid(authority.starts_with('[') ? "invalid URL: bad IPv6 address" : "invalid URL: bad host");
    case core::HostPortFault::no_port:
    case core::HostPortFault::bad_port:
      return invalid("invalid URL: bad port");
  }
  if (address.bracketed) {
    auto literal = read_ipv6_literal(address.host);
    if (!literal) return invalid("invalid URL: bad IPv6 address");
    address.host = literal->host;
    // The zone means something on this machine only: the server is not told it.
    out.host_header = "[" + literal->address + "]";
    if (!address.port_text.empty() || authority.ends_with(':')) out.host_header += ":" + address.port_text;
    out.host_is_ip = true;
  } else {
    if (!std::all_of(address.host.begin(), address.host.end(), is_host_char)) {
      return invalid("invalid URL: bad host");
    }
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(address.host, ec);
    out.host_is_ip = !ec;
  }
  if (address.host.empty()) return invalid("invalid URL: no host");
  out.host = address.host;
  out.port = address.port;

  // Path and query go into the request unchanged; the fragment never leaves the client.
  if (const auto hash = tail.find('#'); hash != std::string_view::npos) {
    tail = tail.substr(0, hash);
  }
  if (tail.empty() || tail.front() != '/') out.target = "/";
  out.target += core::percent_escape(tail, keeps_in_target);
  return out;
}

}  // namespace tervol::signalling
