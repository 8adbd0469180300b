#include "platform/webrtc/gst_peer.hpp"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "core/workers.hpp"
#include "platform/webrtc/gst_ice_agent.hpp"
#include "platform/webrtc/ice_server.hpp"

namespace tervol::platform::webrtc {
namespace {

using namespace std::chrono_literals;

// A close waits for its channels to reach the peer as closed before it tears the stack down:
// a channel's close goes out only after its queued data. It waits while the peer makes
// progress (data drains, channels close) and gives up after a pause without any (a vanished
// peer never acknowledges) or at the overall limit.
constexpr auto channel_close_idle_limit = 1s;
constexpr auto channel_close_limit = 5s;
constexpr auto channel_close_poll = 5ms;

rtc::PeerState map_state(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return rtc::PeerState::fresh;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return rtc::PeerState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return rtc::PeerState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return rtc::PeerState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return rtc::PeerState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return rtc::PeerState::closed;
  }
  return rtc::PeerState::fresh;
}

template <class GstPeer>
std::shared_ptr<GstPeer> lock_weak(gpointer data) {
  return static_cast<std::weak_ptr<GstPeer>*>(data)->lock();
}

}  // namespace

GstPeer::~GstPeer() { release_stack(); }

// -------------------------------------------------------------------- set-up

core::Status GstPeer::build(const rtc::PeerConfig& config) {
  auto sorted = rtc_stack::sort_ice_servers(config);
  if (!sorted) return sorted.error();
  auto& stun = sorted->stun;  // webrtcbin takes a single STUN server: the first one listed
  auto& turn_urls = sorted->turn;

  // Names are looked up here; a server whose name does not resolve is left out, as one that
  // does not answer would be.
  std::string stun_uri;
  if (stun) {
    if (auto host = gst::numeric_host(stun->host)) {
      stun->host = *host;
      stun_uri = stack_stun_uri(*stun);
    }
  }
  std::vector<std::string> turn_uris;
  for (auto& [url, server] : turn_urls) {
    if (auto host = gst::numeric_host(url.host)) {
      url.host = *host;
      turn_uris.push_back(stack_turn_uri(url, server->username, server->credential));
    }
  }

  pipeline_ = gst_pipeline_new(nullptr);
  if (pipeline_ == nullptr) return core::Error("no se pudo crear la conexión WebRTC");
  gst_object_ref_sink(pipeline_);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (webrtc_ == nullptr) return core::Error("no se pudo crear la conexión WebRTC");
  gst_bin_add(GST_BIN(pipeline_), webrtc_);  // the pipeline owns webrtcbin from here
  gst::drop_bus_messages(pipeline_);

  // The agent, through webrtcbin's ICE object; failing that, through the elements webrtcbin
  // adds before it gathers (deep-element-added below).
  GObject* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    if (gst::has_property(ice, "agent")) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      if (agent != nullptr) {
        configure_agent(agent);
        g_object_unref(agent);
      }
    }
    g_object_unref(ice);
  }

  if (!stun_uri.empty()) g_object_set(webrtc_, "stun-server", stun_uri.c_str(), nullptr);
  for (const std::string& uri : turn_uris) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
    if (added == FALSE) return core::Error("servidor TURN no válido");
  }
  g_object_set(webrtc_, "ice-transport-policy",
               config.policy == rtc::IcePolicy::relay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                                 : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
               nullptr);

  const Weak weak = weak_from_this();
  signal_ids_ = {
      gst::connect_with(webrtc_, "notify::connection-state", G_CALLBACK(on_connection_state),
                        weak),
      gst::connect_with(webrtc_, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state),
                        weak),
      gst::connect_with(webrtc_, "on-data-channel", G_CALLBACK(on_data_channel_signal), weak),
      gst::connect_with(webrtc_, "deep-element-added", G_CALLBACK(on_deep_element_added), weak),
  };

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return core::Error("no se pudo iniciar la conexión WebRTC");
  }
  return {};
}

void GstPeer::configure_agent(GObject* agent) {
  if (!agent_configured_.exchange(true)) gst::configure_ice_agent(agent);
}

// -------------------------------------------------------------------- stack signals

void GstPeer::on_connection_state(GstElement* element, GParamSpec*, gpointer data) {
  auto self = lock_weak<GstPeer>(data);
  if (!self) return;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(element, "connection-state", &state, nullptr);
  {
    std::lock_guard lock(self->mu_);
    if (self->closing_) return;  // the teardown reports closed itself
  }
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) self->on_connected();
  self->deliver_state(map_state(state));
}

void GstPeer::on_gathering_state(GstElement* element, GParamSpec*, gpointer data) {
  auto self = lock_weak<GstPeer>(data);
  if (!self) return;
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(element, "ice-gathering-state", &state, nullptr);
  if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) self->run_gathering_waiters();
}

void GstPeer::on_data_channel_signal(GstElement*, GstWebRTCDataChannel* channel,
                                                  gpointer data) {
  auto self = lock_weak<GstPeer>(data);
  if (!self) return;
  auto wrapped = self->adopt_channel(channel);
  if (!wrapped) return;
  ChannelHandler handler;
  {
    std::lock_guard lock(self->mu_);
    if (!self->channel_handler_) {
      self->unclaimed_channels_.push_back(wrapped);
      return;
    }
    handler = self->channel_handler_;
  }
  handler(wrapped);
}

void GstPeer::on_deep_element_added(GstBin*, GstBin*, GstElement* element,
                                                 gpointer data) {
  auto self = lock_weak<GstPeer>(data);
  if (!self) return;
  self->watch_received(element);
  if (self->agent_configured_ || !gst::has_property(element, "agent")) return;
  GObject* agent = nullptr;
  g_object_get(element, "agent", &agent, nullptr);
  if (agent == nullptr) return;
  self->configure_agent(agent);
  g_object_unref(agent);
}

// -------------------------------------------------------------------- channels

core::Result<rtc::DataChannelPtr> GstPeer::create_data_channel(const std::string& label,
                                                                       bool ordered) {
  GstWebRTCDataChannel* channel = nullptr;
  {
    std::lock_guard lock(gst_mu_);
    if (webrtc_ == nullptr) return core::Error("la conexión WebRTC está cerrada");
    GstStructure* options = gst_structure_new("application/data-channel", "ordered",
                                              G_TYPE_BOOLEAN, ordered ? TRUE : FALSE, nullptr);
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options, &channel);
    gst_structure_free(options);
  }
  if (channel == nullptr) return core::Error("no se pudo crear el canal de datos " + label);
  auto wrapped = adopt_channel(channel);
  gst_object_unref(channel);
  if (!wrapped) return core::Error("la conexión WebRTC está cerrada");
  return rtc::DataChannelPtr(wrapped);
}

std::shared_ptr<GstDataChannel> GstPeer::adopt_channel(
    GstWebRTCDataChannel* channel) {
  const Weak weak = weak_from_this();
  GstDataChannel::Hooks hooks;
  hooks.on_peer_close = [weak] {
    if (auto self = weak.lock()) self->on_peer_gone();
  };
  hooks.on_sent = [weak] {
    if (auto self = weak.lock()) self->note_sent();
  };
  auto wrapped = GstDataChannel::wrap(channel, std::move(hooks));
  std::unique_lock lock(mu_);
  if (closing_) {
    lock.unlock();
    wrapped->detach();
    return nullptr;
  }
  channels_.push_back(wrapped);
  return wrapped;
}

// A peer closing its connection closes its channels first, or aborts its association, or ends
// its DTLS session, and the stack itself does not end the connection then (it notices a silent
// peer only through the keep-alive checks, after tens of seconds). Channels are closed only
// when a connection ends, so the first channel the peer closes ends the connection:
// disconnected. Not all of them: the peer's other resets may be held back behind queued data
// or by colliding SCTP stream resets until its stack is gone.
void GstPeer::on_peer_gone() {
  {
    std::lock_guard lock(mu_);
    if (closing_ || peer_end_reported_) return;
    peer_end_reported_ = true;
  }
  deliver_state(rtc::PeerState::disconnected);
}

void GstPeer::on_data_channel(ChannelHandler handler) {
  std::vector<rtc::DataChannelPtr> unclaimed;
  {
    std::lock_guard lock(mu_);
    if (closed_reported_) return;
    channel_handler_ = handler;
    unclaimed = std::exchange(unclaimed_channels_, {});
  }
  for (auto& channel : unclaimed) handler(channel);
}

// -------------------------------------------------------------------- state

rtc::PeerState GstPeer::current_state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void GstPeer::on_state_change(StateHandler handler) {
  std::lock_guard lock(mu_);
  if (!closed_reported_) state_handler_ = std::move(handler);
}

void GstPeer::deliver_state(rtc::PeerState next) {
  std::lock_guard order(deliver_mu_);
  StateHandler handler;
  {
    std::lock_guard lock(mu_);
    if (closed_reported_ || next == state_) return;
    state_ = next;
    if (next == rtc::PeerState::closed) closed_reported_ = true;
    handler = state_handler_;
  }
  if (handler) handler(next);
  if (next != rtc::PeerState::closed) return;
  // The handlers are dropped outside the lock: they often hold the connection.
  StateHandler old_state;
  ChannelHandler old_channel;
  std::vector<rtc::DataChannelPtr> old_unclaimed;
  {
    std::lock_guard lock(mu_);
    old_state = std::exchange(state_handler_, nullptr);
    old_channel = std::exchange(channel_handler_, nullptr);
    old_unclaimed = std::exchange(unclaimed_channels_, {});
  }
}

void GstPeer::run_gathering_waiters() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mu_);
    waiters = std::exchange(gathering_waiters_, {});
  }
  for (auto& waiter : waiters) waiter();
}

// -------------------------------------------------------------------- close

void GstPeer::close(std::function<void()> done) {
  std::unique_lock lock(mu_);
  if (torn_down_) {
    lock.unlock();
    if (done) done();
    return;
  }
  if (done) close_waiters_.push_back(std::move(done));
  if (closing_) return;
  closing_ = true;
  lock.unlock();
  // webrtcbin cannot be stopped from its own threads (a set_state there deadlocks), and a close
  // may be asked from one of them: the teardown always runs on a thread of its own, one of the
  // process's workers, so that the runtime joins it before it ends.
  core::Workers::process().start(
      [self = shared_from_this()](std::stop_token stop) { self->teardown(stop); });
}

void GstPeer::teardown(const std::stop_token& stop) {
  std::vector<std::shared_ptr<GstDataChannel>> to_close;
  {
    std::lock_guard lock(mu_);
    to_close = channels_;
  }
  bool connected = false;
  {
    std::lock_guard lock(mu_);
    connected = state_ == rtc::PeerState::connected;
  }
  // Closing the channels first lets the peer see the end at once. Only channels that opened,
  // or are opening over a standing association, have a peer to tell; the others are not
  // waited for.
  std::vector<std::shared_ptr<GstDataChannel>> to_wait;
  for (const auto& channel : to_close) {
    const auto ready = channel->ready_state();
    if (ready == rtc::ReadyState::open || (connected && ready == rtc::ReadyState::connecting)) {
      to_wait.push_back(channel);
    }
    channel->start_close();
  }
  wait_for_channel_closes(to_wait, stop);
  // A peer whose stack does not end the connection when its channels close (a browser's) sees
  // the end of the DTLS session.
  if (connected) send_close_notify(stop);

  release_stack();
  for (const auto& channel : to_close) channel->detach();
  deliver_state(rtc::PeerState::closed);

  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mu_);
    torn_down_ = true;
    channels_.clear();
    waiters = std::exchange(close_waiters_, {});
  }
  run_gathering_waiters();  // nobody waits forever for a gathering that will not come
  for (auto& waiter : waiters) waiter();
}

void GstPeer::wait_for_channel_closes(
    const std::vector<std::shared_ptr<GstDataChannel>>& channels, const std::stop_token& stop) {
  const auto started = std::chrono::steady_clock::now();
  auto last_progress = started;
  std::uint64_t last_buffered = UINT64_MAX;
  std::size_t last_closed = 0;
  // The process ending does not wait for a peer that is slow to acknowledge.
  for (auto now = started; now - started < channel_close_limit && !stop.stop_requested();
       now = std::chrono::steady_clock::now()) {
    std::uint64_t buffered = 0;
    std::size_t closed = 0;
    for (const auto& channel : channels) {
      if (channel->stack_closed()) {
        ++closed;
      } else {
        buffered += channel->buffered_amount();
      }
    }
    if (closed == channels.size()) return;
    if (buffered < last_buffered || closed > last_closed) {
      last_progress = now;
      last_buffered = buffered;
      last_closed = closed;
    } else if (now - last_progress >= channel_close_idle_limit) {
      return;
    }
    std::this_thread::sleep_for(channel_close_poll);
  }
}

// Stops webrtcbin and drops it. Never on a stack thread.
void GstPeer::release_stack() {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::vector<gulong> ids;
  {
    std::lock_guard lock(gst_mu_);
    pipeline = std::exchange(pipeline_, nullptr);
    webrtc = std::exchange(webrtc_, nullptr);
    ids = std::exchange(signal_ids_, {});
  }
  drop_transport_watches();
  if (pipeline == nullptr) return;
  if (webrtc != nullptr) {
    for (const gulong id : ids) g_signal_handler_disconnect(webrtc, id);
    gst::flush_sctp_encoders(webrtc);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace tervol::platform::webrtc
