#include "platform/rtc_stack/ice_servers.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/host_port.hpp"

namespace tervol::rtc_stack {
namespace {

std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "stuns" || scheme == "turns") ? 5349 : 3478;
}

// RFC 7065: TURN's transport is UDP unless the query names another; turns is never UDP.
bool udp_relay(const IceUrl& url) {
  return url.scheme == "turn" && (url.query.empty() || url.query == "transport=udp");
}

}  // namespace

std::optional<IceUrl> parse_ice_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  IceUrl out;
  out.scheme = std::string(url.substr(0, colon));
  if (out.scheme != "stun" && out.scheme != "stuns" && out.scheme != "turn" &&
      out.scheme != "turns") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    out.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // RFC 7064: no authority form and no user information.
  if (rest.starts_with("//") || rest.find('@') != std::string_view::npos) return std::nullopt;

  const core::HostPortRules rules{
      .port_required = false, .default_port = default_port(out.scheme), .zero_port = false};
  auto address = core::parse_host_port(rest, rules);
  if (!address.ok()) return std::nullopt;
  if (address.host.empty() || address.host.find_first_of(" /[]") != std::string::npos) return std::nullopt;
  out.host = std::move(address.host);
  out.port = address.port;
  return out;
}

std::optional<std::string> numeric_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  for (const int family : {AF_INET, AF_INET6}) {
    for (addrinfo* entry = found; entry != nullptr && !out; entry = entry->ai_next) {
      if (entry->ai_family != family) continue;
      char text[NI_MAXHOST] = {};
      if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
        out = text;
      }
    }
  }
  freeaddrinfo(found);
  return out;
}

std::vector<std::string> loopback_if_alone() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  bool other = false;
  std::vector<std::string> loopback;
  for (ifaddrs* entry = list; entry != nullptr && !other; entry = entry->ifa_next) {
    constexpr unsigned running = IFF_UP | IFF_RUNNING;
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & running) != running) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) == 0) {
      other = true;
      continue;
    }
    const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char text[NI_MAXHOST] = {};
    if (getnameinfo(entry->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      loopback.emplace_back(text);
    }
  }
  freeifaddrs(list);
  if (other) return {};
  return loopback;
}

core::Result<IceServerUrls> sort_ice_servers(const rtc::PeerConfig& config) {
  IceServerUrls out;
  for (const rtc::IceServer& server : config.ice_servers) {
    for (const std::string& url : server.urls) {
      auto parsed = parse_ice_url(url);
      if (!parsed) return core::Error("URL de servidor ICE no válida: " + url);
      if (parsed->scheme == "turn" || parsed->scheme == "turns") {
        if (server.username.empty() || server.credential.empty() ||
            server.credential_kind != rtc::CredentialKind::password) {
          return core::Error("el servidor TURN " + url + " necesita usuario y contraseña");
        }
        out.turn.emplace_back(*parsed, &server);
      } else if (parsed->scheme == "stun" && !out.stun) {
        out.stun = *parsed;
      }
    }
  }
  return out;
}

core::Result<IceConfig> ice_config_for(const rtc::PeerConfig& config) {
  auto urls = sort_ice_servers(config);
  if (!urls) return urls.error();
  IceConfig ice;
  ice.policy = config.policy;
  if (urls->stun) {
    if (auto host = numeric_host(urls->stun->host)) ice.stun = IceEndpoint{*host, urls->stun->port};
  }
  for (const auto& [url, server] : urls->turn) {
    if (!udp_relay(url)) continue;
    if (auto host = numeric_host(url.host)) {
      ice.relays.push_back(TurnRelay{IceEndpoint{*host, url.port}, server->username, server->credential});
    }
  }
  return ice;
}

}  // namespace tervol::rtc_stack
