#pragma once
// "host:port" as every address of this program is written: a name or IPv4 address, or an IPv6
// address in brackets, then ":" and a decimal port. Only the form is read here; what a host may
// be (a resolvable name, an IP literal, one of a few loopback names) is for each caller to check.

#include <cstdint>
#include <string>
#include <string_view>

namespace tervol::core {

enum class HostPortFault {
  none,
  bad_host,  // an unclosed "[", text after "]" other than ":port", or a colon in a plain host
  no_port,   // no ":port" where one is required
  bad_port,  // not decimal digits, or outside what the rules accept
};

// Where the address forms of the callers differ.
struct HostPortRules {
  bool port_required = true;         // false: "host" alone takes `default_port`
  std::uint16_t default_port = 0;
  bool empty_port_is_default = false;  // "host:" reads as "host" (URL authorities)
  bool zero_port = true;               // ":0" accepted (listeners: the system picks a port)
  bool plus_sign = false;              // "+80" accepted (the server's number rule)
  bool colon_in_host = false;          // a plain "::1:80" splits at its last colon
};

struct HostPort {
  HostPortFault fault = HostPortFault::none;
  std::string host;         // without brackets
  bool bracketed = false;   // the host was written in brackets
  std::string port_text;    // as written after the ":" (also when it is at fault); "" without one
  std::uint16_t port = 0;   // the port read, else the default; 0 on a fault

  [[nodiscard]] bool ok() const { return fault == HostPortFault::none; }
  bool operator==(const HostPort&) const = default;
};

[[nodiscard]] HostPort parse_host_port(std::string_view text, const HostPortRules& rules = {});

}  // namespace tervol::core
