// The public face of PeerConnection; the webrtcbin work is in gst_peer*.cpp.

#include "platform/webrtc/peer_connection.hpp"

#include "platform/webrtc/gst_peer.hpp"

namespace tervol::platform::webrtc {

std::string_view to_string(PeerState state) {
  switch (state) {
    case PeerState::fresh: return "new";
    case PeerState::connecting: return "connecting";
    case PeerState::connected: return "connected";
    case PeerState::disconnected: return "disconnected";
    case PeerState::failed: return "failed";
    case PeerState::closed: return "closed";
  }
  return "closed";
}

PeerConnection::PeerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() { impl_->close({}); }

core::Result<std::shared_ptr<PeerConnection>> PeerConnection::create(const PeerConfig& config) {
  if (auto ready = gst::ensure_initialised(); !ready) return ready.error();
  auto impl = std::make_shared<Impl>();
  if (auto built = impl->build(config); !built) return built.error();  // ~Impl releases it
  return std::shared_ptr<PeerConnection>(new PeerConnection(std::move(impl)));
}

core::Result<DataChannelPtr> PeerConnection::create_data_channel(const std::string& label,
                                                                 bool ordered) {
  return impl_->create_data_channel(label, ordered);
}

void PeerConnection::create_offer(DescriptionDone done) {
  impl_->create_description(SdpType::offer, std::move(done));
}

void PeerConnection::create_answer(DescriptionDone done) {
  impl_->create_description(SdpType::answer, std::move(done));
}

void PeerConnection::set_local_description(SessionDescription description, StatusDone done) {
  impl_->set_description(true, std::move(description), std::move(done));
}

void PeerConnection::set_remote_description(SessionDescription description, StatusDone done) {
  impl_->set_description(false, std::move(description), std::move(done));
}

std::optional<SessionDescription> PeerConnection::local_description() const {
  return impl_->local_description();
}

bool PeerConnection::gathering_complete() const { return impl_->gathering_complete(); }

void PeerConnection::on_gathering_complete(std::function<void()> handler) {
  impl_->on_gathering_complete(std::move(handler));
}

PeerState PeerConnection::state() const { return impl_->current_state(); }

void PeerConnection::on_state_change(StateHandler handler) {
  impl_->on_state_change(std::move(handler));
}

void PeerConnection::on_data_channel(ChannelHandler handler) {
  impl_->on_data_channel(std::move(handler));
}

std::optional<CandidatePair> PeerConnection::selected_candidate_pair() const {
  return impl_->selected_candidate_pair();
}

void PeerConnection::close(std::function<void()> done) { impl_->close(std::move(done)); }

}  // namespace tervol::platform::webrtc
