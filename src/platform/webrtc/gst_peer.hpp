#pragma once
// The state behind a peer connection on GStreamer 1.22 webrtcbin with libnice (internal to the
// webrtcbin implementation). gst_peer.cpp sets the stack up, follows its signals and tears it
// down; gst_peer_negotiation.cpp holds the offer/answer steps and the queries;
// gst_peer_liveness.cpp notices a peer that has gone and tells the peer when this side goes.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/webrtc/gst_data_channel.hpp"
#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/peer_liveness.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::platform::webrtc {

struct GstPeer : std::enable_shared_from_this<GstPeer> {
  using DescriptionDone = rtc::PeerConnection::DescriptionDone;
  using StatusDone = rtc::PeerConnection::StatusDone;
  using StateHandler = rtc::PeerConnection::StateHandler;
  using ChannelHandler = rtc::PeerConnection::ChannelHandler;

  ~GstPeer();

  // ---- set-up and channels (gst_peer.cpp)
  [[nodiscard]] core::Status build(const rtc::PeerConfig& config);
  [[nodiscard]] core::Result<rtc::DataChannelPtr> create_data_channel(const std::string& label,
                                                                 bool ordered);
  void on_state_change(StateHandler handler);
  void on_data_channel(ChannelHandler handler);
  [[nodiscard]] rtc::PeerState current_state() const;
  void close(std::function<void()> done);

  // ---- negotiation and queries (gst_peer_negotiation.cpp)
  void create_description(rtc::SdpType type, DescriptionDone done);
  void set_description(bool local, rtc::SessionDescription description, StatusDone done);
  [[nodiscard]] std::optional<rtc::SessionDescription> local_description() const;
  [[nodiscard]] bool gathering_complete() const;
  void on_gathering_complete(std::function<void()> handler);
  [[nodiscard]] std::optional<rtc::CandidatePair> selected_candidate_pair() const;

 private:
  using Weak = std::weak_ptr<GstPeer>;

  static void on_connection_state(GstElement* element, GParamSpec*, gpointer data);
  static void on_gathering_state(GstElement* element, GParamSpec*, gpointer data);
  static void on_data_channel_signal(GstElement*, GstWebRTCDataChannel* channel, gpointer data);
  static void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer data);

  void configure_agent(GObject* agent);
  [[nodiscard]] std::shared_ptr<GstDataChannel> adopt_channel(GstWebRTCDataChannel* channel);
  // The peer is gone (it closed a channel, its association or its DTLS session, or fell
  // silent): reported once as disconnected, unless this side is closing.
  void on_peer_gone();

  // ---- liveness (gst_peer_liveness.cpp)
  void watch_received(GstElement* element);  // every element webrtcbin adds
  void on_connected();                         // starts the watches; on a stack thread
  void watch_transport_state(GObject* transport, GCallback callback);
  static GstPadProbeReturn on_packet(GstPad*, GstPadProbeInfo*, gpointer data);
  static void on_sctp_state(GObject* transport, GParamSpec*, gpointer data);
  static void on_dtls_state(GObject* transport, GParamSpec*, gpointer data);
  void note_received();
  void note_sent();
  [[nodiscard]] bool check_liveness();  // false once the watch has nothing more to do
  void send_close_notify(const std::stop_token& stop);
  void drop_transport_watches();
  void deliver_state(rtc::PeerState next);
  void run_gathering_waiters();
  void teardown(const std::stop_token& stop);
  void wait_for_channel_closes(const std::vector<std::shared_ptr<GstDataChannel>>& channels,
                               const std::stop_token& stop);
  void release_stack();
  void with_promise(const std::function<void(GstElement*, GstPromise*)>& emit,
                    std::function<void(GstPromise*)> done);

  // The stack objects: null once torn down.
  mutable std::mutex gst_mu_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::vector<gulong> signal_ids_;
  std::vector<std::pair<GObject*, gulong>> transport_watches_;  // each holds a reference

  mutable std::mutex mu_;  // everything below
  rtc::PeerState state_ = rtc::PeerState::fresh;
  bool closing_ = false;
  bool torn_down_ = false;
  bool closed_reported_ = false;
  bool peer_end_reported_ = false;
  StateHandler state_handler_;
  ChannelHandler channel_handler_;
  std::vector<rtc::DataChannelPtr> unclaimed_channels_;  // announced before a handler was set
  std::vector<std::shared_ptr<GstDataChannel>> channels_;
  std::vector<std::function<void()>> gathering_waiters_;
  std::vector<std::function<void()>> close_waiters_;

  bool watching_ = false;

  std::mutex liveness_mu_;
  PeerLiveness liveness_;

  std::atomic<bool> agent_configured_{false};
  std::recursive_mutex deliver_mu_;  // state reports go out one at a time, in order
};

}  // namespace tervol::platform::webrtc
