#include "core/host_port.hpp"

#include <optional>

namespace tervol::core {

namespace {

HostPort failed(HostPort out, HostPortFault fault) {
  out.fault = fault;
  out.port = 0;
  return out;
}

// Decimal digits (any number of leading zeros) up to 65535; nothing otherwise.
std::optional<std::uint16_t> port_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

HostPort parse_host_port(std::string_view text, const HostPortRules& rules) {
  HostPort out;
  std::optional<std::string_view> port;  // the text after the ":", when there is one
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return failed(std::move(out), HostPortFault::bad_host);
    out.host = std::string(text.substr(1, close - 1));
    out.bracketed = true;
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return failed(std::move(out), HostPortFault::bad_host);
      port = after.substr(1);
    }
  } else {
    const auto colon = rules.colon_in_host ? text.rfind(':') : text.find(':');
    out.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    if (port && port->find(':') != std::string_view::npos) {
      return failed(std::move(out), HostPortFault::bad_host);
    }
  }

  if (!port || (port->empty() && rules.empty_port_is_default)) {
    if (rules.port_required) return failed(std::move(out), HostPortFault::no_port);
    out.port = rules.default_port;
    return out;
  }
  out.port_text = std::string(*port);
  std::string_view digits = *port;
  if (rules.plus_sign && digits.starts_with('+')) digits.remove_prefix(1);
  const auto value = port_number(digits);
  if (!value || (*value == 0 && !rules.zero_port)) return failed(std::move(out), HostPortFault::bad_port);
  out.port = *value;
  return out;
}

}  // namespace tervol::core
