#include "platform/webrtc/gst_ice_agent.hpp"

#include <nice/agent.h>
#include <sys/socket.h>

namespace tervol::platform::webrtc::gst {
namespace {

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

void configure_ice_agent(GObject* agent) {
  if (has_property(agent, "keepalive-conncheck")) {
    g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
  }
  if (has_property(agent, "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
  if (g_signal_lookup("new-selected-pair-full", G_OBJECT_TYPE(agent)) != 0) {
    g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(enlarge_receive_buffer), nullptr);
  }
  for (const auto& text : rtc_stack::loopback_if_alone()) {
    NiceAddress address;
    nice_address_init(&address);
    if (nice_address_set_from_string(&address, text.c_str())) {
      nice_agent_add_local_address(NICE_AGENT(agent), &address);
    }
  }
}

}  // namespace tervol::platform::webrtc::gst
