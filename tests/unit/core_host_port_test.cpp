#include "core/host_port.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervol::core {
namespace {

using F = HostPortFault;

// The rule sets the callers use.
const HostPortRules port_required{};  // listen-style without the extras: a port must follow
const HostPortRules url_authority{.port_required = false, .default_port = 80, .empty_port_is_default = true};
const HostPortRules ice_host{.port_required = false, .default_port = 3478, .zero_port = false};
const HostPortRules listen_address{.plus_sign = true, .colon_in_host = true};
const HostPortRules viewer_address{.colon_in_host = true};

TEST(HostPort, Table) {
  struct Row {
    std::string text;
    const HostPortRules* rules;
    HostPort expected;
  };
  const std::vector<Row> rows = {
      // Accepted.
      {"127.0.0.1:8080", &port_required, {F::none, "127.0.0.1", false, "8080", 8080}},
      {"localhost:0", &port_required, {F::none, "localhost", false, "0", 0}},
      {"h:065535", &port_required, {F::none, "h", false, "065535", 65535}},
      {"[::1]:9000", &port_required, {F::none, "::1", true, "9000", 9000}},
      {"[fe80::1%eth0]:1", &port_required, {F::none, "fe80::1%eth0", true, "1", 1}},
      {":80", &port_required, {F::none, "", false, "80", 80}},
      {"example.test", &url_authority, {F::none, "example.test", false, "", 80}},
      {"example.test:", &url_authority, {F::none, "example.test", false, "", 80}},
      {"[::1]", &url_authority, {F::none, "::1", true, "", 80}},
      {"[::1]:", &url_authority, {F::none, "::1", true, "", 80}},
      {"h:81", &url_authority, {F::none, "h", false, "81", 81}},
      {"turn.example", &ice_host, {F::none, "turn.example", false, "", 3478}},
      {"[2001:db8::1]", &ice_host, {F::none, "2001:db8::1", true, "", 3478}},
      {"0.0.0.0:+8080", &listen_address, {F::none, "0.0.0.0", false, "+8080", 8080}},
      {"::1:8080", &listen_address, {F::none, "::1", false, "8080", 8080}},
      {"[::1]:8080", &viewer_address, {F::none, "::1", true, "8080", 8080}},
      {"::1:0", &viewer_address, {F::none, "::1", false, "0", 0}},
      // Host at fault.
      {"[::1", &port_required, {F::bad_host, "", false, "", 0}},
      {"[::1]x", &url_authority, {F::bad_host, "::1", true, "", 0}},
      {"[::1]x:80", &viewer_address, {F::bad_host, "::1", true, "", 0}},
      {"::1:3478", &ice_host, {F::bad_host, "", false, "", 0}},
      {"a:b:80", &port_required, {F::bad_host, "a", false, "", 0}},
      // Port missing.
      {"", &port_required, {F::no_port, "", false, "", 0}},
      {"127.0.0.1", &port_required, {F::no_port, "127.0.0.1", false, "", 0}},
      {"[::1]", &viewer_address, {F::no_port, "::1", true, "", 0}},
      // Port at fault.
      {"127.0.0.1:", &port_required, {F::bad_port, "127.0.0.1", false, "", 0}},
      {"h:", &ice_host, {F::bad_port, "h", false, "", 0}},
      {"h:65536", &port_required, {F::bad_port, "h", false, "65536", 0}},
      {"h:123456", &url_authority, {F::bad_port, "h", false, "123456", 0}},
      {"h:99999999999999999999", &listen_address, {F::bad_port, "h", false, "99999999999999999999", 0}},
      {"h:+80", &viewer_address, {F::bad_port, "h", false, "+80", 0}},
      {"h:+", &listen_address, {F::bad_port, "h", false, "+", 0}},
      {"h:-1", &port_required, {F::bad_port, "h", false, "-1", 0}},
      {"h:80a", &port_required, {F::bad_port, "h", false, "80a", 0}},
      {"h:8080 ", &listen_address, {F::bad_port, "h", false, "8080 ", 0}},
      {"h: 80", &port_required, {F::bad_port, "h", false, " 80", 0}},
      {"h:0", &ice_host, {F::bad_port, "h", false, "0", 0}},
      {"[::1]:port", &url_authority, {F::bad_port, "::1", true, "port", 0}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_host_port(row.text, *row.rules), row.expected) << '"' << row.text << '"';
  }
}

}  // namespace
}  // namespace tervol::core
