// The peer connection handle over webrtcbin; the work is in gst_peer*.cpp.

#include "platform/webrtc/gst_peer_connection.hpp"

#include "platform/webrtc/gst_peer.hpp"

namespace tervol::platform::webrtc {
namespace {

// The handle: forwards to the shared state, which the stack's callbacks also hold.
class GstPeerConnection final : public rtc::PeerConnection {
 public:
  explicit GstPeerConnection(std::shared_ptr<GstPeer> impl) : impl_(std::move(impl)) {}
  ~GstPeerConnection() override { impl_->close({}); }

  core::Result<rtc::DataChannelPtr> create_data_channel(const std::string& label,
                                                        bool ordered) override {
    return impl_->create_data_channel(label, ordered);
  }
  void create_offer(DescriptionDone done) override {
    impl_->create_description(rtc::SdpType::offer, std::move(done));
  }
  void create_answer(DescriptionDone done) override {
    impl_->create_description(rtc::SdpType::answer, std::move(done));
  }
  void set_local_description(rtc::SessionDescription description, StatusDone done) override {
    impl_->set_description(true, std::move(description), std::move(done));
  }
  void set_remote_description(rtc::SessionDescription description, StatusDone done) override {
    impl_->set_description(false, std::move(description), std::move(done));
  }
  std::optional<rtc::SessionDescription> local_description() const override {
    return impl_->local_description();
  }
  bool gathering_complete() const override { return impl_->gathering_complete(); }
  void on_gathering_complete(std::function<void()> handler) override {
    impl_->on_gathering_complete(std::move(handler));
  }
  rtc::PeerState state() const override { return impl_->current_state(); }
  void on_state_change(StateHandler handler) override {
    impl_->on_state_change(std::move(handler));
  }
  void on_data_channel(ChannelHandler handler) override {
    impl_->on_data_channel(std::move(handler));
  }
  std::optional<rtc::CandidatePair> selected_candidate_pair() const override {
    return impl_->selected_candidate_pair();
  }
  void close(std::function<void()> done) override { impl_->close(std::move(done)); }

 private:
  std::shared_ptr<GstPeer> impl_;
};

}  // namespace

core::Result<rtc::PeerConnectionPtr> create_peer_connection(const rtc::PeerConfig& config) {
  if (auto ready = gst::ensure_initialised(); !ready) return ready.error();
  auto impl = std::make_shared<GstPeer>();
  if (auto built = impl->build(config); !built) return built.error();  // ~GstPeer releases it
  return rtc::PeerConnectionPtr(std::make_shared<GstPeerConnection>(std::move(impl)));
}

}  // namespace tervol::platform::webrtc
