#pragma once
// What a StackPeerConnection handle stands for: one connection's negotiation and layers. It
// makes the ICE agent for its role, DTLS over it once both descriptions are in, SCTP over that
// once DTLS connects, and reports the connection's states; its data channels live in
// PeerChannels.
//
// Threads: the public methods may be called from any thread; they post to the NetworkLoop,
// where every layer, handler and the rest of the state live (what other threads may read is
// under mu_).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/rtc_stack/certificate.hpp"
#include "platform/rtc_stack/dtls_transport.hpp"
#include "platform/rtc_stack/ice_transport.hpp"
#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/peer_channels.hpp"
#include "platform/rtc_stack/peer_negotiation.hpp"
#include "platform/rtc_stack/sctp_transport.hpp"
#include "platform/rtc_stack/sdp.hpp"
#include "platform/rtc_stack/stack_data_channel.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::rtc_stack {

// A peer that vanishes, killed or cut off, must be seen within 10 s whether or not the session
// carries traffic. SCTP heartbeats keep an idle path talking (each side hears the other's
// heartbeats and the answers to its own, one every few seconds), so a silence this long means
// the peer is gone; libnice's consent checks alone take 7 to 10 s.
inline constexpr std::chrono::milliseconds peer_heartbeat_interval{2000};
inline constexpr std::chrono::milliseconds peer_silence_limit{6000};

class PeerCore final : public ChannelOwner, public std::enable_shared_from_this<PeerCore> {
 public:
  using DescriptionDone = rtc::PeerConnection::DescriptionDone;
  using StatusDone = rtc::PeerConnection::StatusDone;

  PeerCore(NetworkLoop& loop, IceConfig ice, std::shared_ptr<const Certificate> certificate);

  // ---- any thread
  [[nodiscard]] core::Result<rtc::DataChannelPtr> create_data_channel(const std::string& label, bool ordered);
  void create_description(rtc::SdpType type, DescriptionDone done);
  void set_description(bool local, rtc::SessionDescription description, StatusDone done);
  [[nodiscard]] std::optional<rtc::SessionDescription> local_description() const;
  [[nodiscard]] bool gathering_complete() const;
  void on_gathering_complete(std::function<void()> handler);
  [[nodiscard]] rtc::PeerState state() const;
  void on_state_change(rtc::PeerConnection::StateHandler handler);
  void on_data_channel(rtc::PeerConnection::ChannelHandler handler);
  [[nodiscard]] std::optional<rtc::CandidatePair> selected_candidate_pair();
  void close(std::function<void()> done);

  // ---- ChannelOwner, on the loop
  void channel_send(const std::shared_ptr<StackDataChannel>& channel, bool binary,
                    std::vector<std::uint8_t> message) override;
  void channel_close(const std::shared_ptr<StackDataChannel>& channel) override;
  void channel_threshold(const std::shared_ptr<StackDataChannel>& channel) override;
  void channel_pause(const std::shared_ptr<StackDataChannel>& channel) override;

 private:
  [[nodiscard]] std::shared_ptr<StackDataChannel> make_channel(const std::string& label, bool ordered);

  // ---- negotiation, on the loop
  [[nodiscard]] bool closing() const;
  [[nodiscard]] NegotiationState negotiation() const;
  [[nodiscard]] core::Status ensure_ice(bool controlling);
  void when_gathered(std::function<void()> step);
  void do_create(rtc::SdpType type, DescriptionDone done);
  void do_set_local(rtc::SessionDescription description, StatusDone done);
  void do_set_remote(rtc::SessionDescription description, StatusDone done);
  void gathering_finished();
  void start_transports();
  void start_sctp();

  // ---- channels, states and teardown, on the loop
  void sctp_up();
  void add_local_channel(const std::shared_ptr<StackDataChannel>& channel);
  void announce(const std::shared_ptr<StackDataChannel>& channel);
  void set_state(rtc::PeerState next);
  void fail_connection();
  void connection_lost(rtc::PeerState state);
  void teardown();

  NetworkLoop& loop_;

  // Shared with other threads, under mu_.
  mutable std::mutex mu_;
  rtc::PeerState state_ = rtc::PeerState::fresh;
  bool closing_ = false;
  bool torn_down_ = false;
  bool gathering_done_ = false;
  std::optional<rtc::SessionDescription> local_;
  std::vector<std::function<void()>> gathering_waiters_;
  std::vector<std::function<void()>> close_waiters_;
  rtc::PeerConnection::StateHandler state_handler_;
  rtc::PeerConnection::ChannelHandler channel_handler_;
  std::vector<rtc::DataChannelPtr> unclaimed_;  // announced before a handler was set

  // The loop's thread only.
  IceConfig ice_config_;
  std::shared_ptr<const Certificate> certificate_;
  const std::uint64_t session_id_;
  std::unique_ptr<IceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::unique_ptr<SctpTransport> sctp_;
  std::optional<IceLocalDescription> gathered_;
  std::optional<core::Error> gather_error_;
  std::vector<std::function<void()>> after_gathering_;
  std::optional<SessionSdp> remote_;
  rtc::SdpType remote_type_ = rtc::SdpType::offer;
  bool local_set_ = false;
  bool remote_applied_ = false;
  PeerChannels channels_;
};

}  // namespace tervol::rtc_stack
