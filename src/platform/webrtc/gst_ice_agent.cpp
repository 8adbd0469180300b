#include "platform/webrtc/gst_ice_agent.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <vector>

namespace tervol::platform::webrtc::gst {
namespace {

// The loopback addresses, when no interface that is up has any other address.
std::vector<std::string> loopback_if_alone() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  bool other = false;
  std::vector<std::string> loopback;
  for (ifaddrs* entry = list; entry != nullptr && !other; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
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

// A screen frame leaves as one burst of several hundred kilobytes. With the default receive
// buffer (about 200 KB) the kernel drops the end of that burst whenever the receiving thread
// falls a little behind, and SCTP resends a lost end only after its one-second retransmission
// timeout: the picture then freezes for a second. The kernel caps this at net.core.rmem_max.
constexpr gint selected_receive_buffer_bytes = 4 << 20;

void enlarge_receive_buffer(NiceAgent* agent, guint stream_id, guint component_id, gpointer /*local*/,
                            gpointer /*remote*/, gpointer /*data*/) {
  // Nothing for a relayed pair: its socket is not reachable from here.
  GSocket* socket = nice_agent_get_selected_socket(agent, stream_id, component_id);
  if (socket == nullptr) return;
  // Best effort: a refused size leaves the default, which still works, only with longer stalls.
  g_socket_set_option(socket, SOL_SOCKET, SO_RCVBUF, selected_receive_buffer_bytes, nullptr);
  g_object_unref(socket);
}

}  // namespace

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

void configure_ice_agent(GObject* agent) {
  if (has_property(agent, "keepalive-conncheck")) {
    g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
  }
  if (has_property(agent, "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
  if (g_signal_lookup("new-selected-pair-full", G_OBJECT_TYPE(agent)) != 0) {
    g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(enlarge_receive_buffer), nullptr);
  }
  for (const auto& text : loopback_if_alone()) {
    NiceAddress address;
    nice_address_init(&address);
    if (nice_address_set_from_string(&address, text.c_str())) {
      nice_agent_add_local_address(NICE_AGENT(agent), &address);
    }
  }
}

}  // namespace tervol::platform::webrtc::gst
