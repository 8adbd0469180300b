// How a peer connection notices that its peer has gone, and lets its peer notice when it goes.

#include <chrono>
#include <atomic>
#include <memory>
#include <thread>

#include "core/workers.hpp"
#include "platform/webrtc/gst_peer.hpp"

namespace tervol::platform::webrtc {
namespace {

using namespace std::chrono_literals;

constexpr auto liveness_period = 250ms;
// The close_notify goes out through dtlsenc's own streaming thread.
constexpr auto close_notify_limit = 250ms;
constexpr auto close_notify_poll = 2ms;

using Weak = std::weak_ptr<GstPeer>;

// Values of GstWebRTCSCTPTransportState and GstWebRTCDTLSTransportState.
enum : int { sctp_closed = 3, dtls_closed = 1, dtls_failed = 2 };

int state_of(GObject* transport) {
  int state = 0;
  g_object_get(transport, "state", &state, nullptr);
  return state;
}

}  // namespace

GstPadProbeReturn GstPeer::on_packet(GstPad*, GstPadProbeInfo*, gpointer data) {
  if (auto self = static_cast<Weak*>(data)->lock()) self->note_received();
  return GST_PAD_PROBE_OK;
}

// Every packet from the peer passes nicesrc, the stack's source for the ICE transport.
void GstPeer::watch_received(GstElement* element) {
  if (gst::factory_name(element) != "nicesrc") return;
  GstPad* pad = gst_element_get_static_pad(element, "src");
  if (pad == nullptr) return;
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    on_packet, new Weak(weak_from_this()),
                    [](gpointer data) { delete static_cast<Weak*>(data); });
  gst_object_unref(pad);
}

void GstPeer::note_received() {
  std::lock_guard lock(liveness_mu_);
  liveness_.received(PeerLiveness::Clock::now());
}

void GstPeer::note_sent() {
  std::lock_guard lock(liveness_mu_);
  liveness_.sent(PeerLiveness::Clock::now());
}

void GstPeer::on_connected() {
  {
    std::lock_guard lock(mu_);
    if (watching_ || closing_) return;
    watching_ = true;
  }
  // A browser that closes its connection aborts the association and ends its DTLS session
  // without closing its channels first.
  GObject* sctp = nullptr;
  {
    std::lock_guard lock(gst_mu_);
    if (webrtc_ != nullptr) g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
  }
  if (sctp != nullptr) {
    GObject* dtls = nullptr;
    if (gst::has_property(sctp, "transport")) g_object_get(sctp, "transport", &dtls, nullptr);
    watch_transport_state(sctp, G_CALLBACK(on_sctp_state));
    if (dtls != nullptr) watch_transport_state(dtls, G_CALLBACK(on_dtls_state));
  }

  // The silence watch runs on a thread of its own and ends with the connection.
  core::Workers::process().start([weak = weak_from_this()](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(liveness_period);
      auto self = weak.lock();
      if (!self || !self->check_liveness()) return;
    }
  });
}

// Takes over the reference on `transport`.
void GstPeer::watch_transport_state(GObject* transport, GCallback callback) {
  if (!gst::has_property(transport, "state")) {
    g_object_unref(transport);
    return;
  }
  const gulong id = gst::connect_with(transport, "notify::state", callback, weak_from_this());
  std::lock_guard lock(gst_mu_);
  transport_watches_.emplace_back(transport, id);
}

void GstPeer::on_sctp_state(GObject* transport, GParamSpec*, gpointer data) {
  auto self = static_cast<Weak*>(data)->lock();
  if (self && state_of(transport) == sctp_closed) self->on_peer_gone();
}

void GstPeer::on_dtls_state(GObject* transport, GParamSpec*, gpointer data) {
  auto self = static_cast<Weak*>(data)->lock();
  if (!self) return;
  const int state = state_of(transport);
  if (state == dtls_closed || state == dtls_failed) self->on_peer_gone();
}

bool GstPeer::check_liveness() {
  {
    std::lock_guard lock(mu_);
    if (closing_ || peer_end_reported_) return false;
  }
  bool silent = false;
  {
    std::lock_guard lock(liveness_mu_);
    silent = liveness_.silent(PeerLiveness::Clock::now());
  }
  if (!silent) return true;
  on_peer_gone();
  return false;
}

void GstPeer::drop_transport_watches() {
  std::vector<std::pair<GObject*, gulong>> watches;
  {
    std::lock_guard lock(gst_mu_);
    watches = std::exchange(transport_watches_, {});
  }
  for (auto& [transport, id] : watches) {
    g_signal_handler_disconnect(transport, id);
    g_object_unref(transport);
  }
}

// An end of stream into dtlsenc makes it send close_notify; the wait ends when a packet has
// left it after that, or at a short limit.
void GstPeer::send_close_notify(const std::stop_token& stop) {
  auto sent = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<GstPad*, gulong>> probes;
  std::vector<GstElement*> sinks;
  {
    std::lock_guard lock(gst_mu_);
    if (webrtc_ == nullptr) return;
    gst::for_each_element_of(webrtc_, "dtlsenc", [&](GstElement* element) {
      GstPad* src = gst_element_get_static_pad(element, "src");
      if (src != nullptr) {
        const gulong id = gst_pad_add_probe(
            src, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
              (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
              return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<std::atomic<bool>>(sent),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });
        probes.emplace_back(src, id);
      }
      sinks.push_back(GST_ELEMENT(gst_object_ref(element)));
    });
  }
  for (GstElement* element : sinks) {
    gst::for_each_sink_pad(element, [](GstPad* pad) { gst_pad_send_event(pad, gst_event_new_eos()); });
    gst_object_unref(element);
  }
  const auto started = std::chrono::steady_clock::now();
  while (!sent->load() && !stop.stop_requested() &&
         std::chrono::steady_clock::now() - started < close_notify_limit) {
    std::this_thread::sleep_for(close_notify_poll);
  }
  for (auto& [pad, id] : probes) {
    gst_pad_remove_probe(pad, id);
    gst_object_unref(pad);
  }
}

}  // namespace tervol::platform::webrtc
