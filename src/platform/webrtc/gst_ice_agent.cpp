#include "platform/webrtc/gst_ice_agent.hpp"

#include <nice/agent.h>
#include <sys/socket.h>

namespace tervol::platform::webrtc::gst {
namespace {

void enlarge_receive_buffer(NiceAgent* agent, guint stream_id, guint component_id, gpointer /*local*/,
                            gpointer /*remote*/, gpointer /*data*/) {
  rtc_stack::enlarge_selected_receive_buffer(agent, stream_id, component_id);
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
