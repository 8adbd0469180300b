#include "platform/rtc_stack/stack_peer_connection.hpp"

#include <memory>
#include <utility>

#include "platform/rtc_stack/certificate.hpp"
#include "platform/rtc_stack/ice_servers.hpp"
#include "platform/rtc_stack/peer_core.hpp"

namespace tervol::rtc_stack {
namespace {
namespace peer_handle_internal {

// The handle the factory returns: dropping the last one closes the connection.
class StackPeerConnection final : public rtc::PeerConnection {
 public:
  explicit StackPeerConnection(std::shared_ptr<PeerCore> core) : core_(std::move(core)) {}
  ~StackPeerConnection() override { core_->close({}); }

  core::Result<rtc::DataChannelPtr> create_data_channel(const std::string& label, bool ordered) override {
    return core_->create_data_channel(label, ordered);
  }
  void create_offer(DescriptionDone done) override { core_->create_description(rtc::SdpType::offer, std::move(done)); }
  void create_answer(DescriptionDone done) override {
    core_->create_description(rtc::SdpType::answer, std::move(done));
  }
  void set_local_description(rtc::SessionDescription description, StatusDone done) override {
    core_->set_description(true, std::move(description), std::move(done));
  }
  void set_remote_description(rtc::SessionDescription description, StatusDone done) override {
    core_->set_description(false, std::move(description), std::move(done));
  }
  std::optional<rtc::SessionDescription> local_description() const override { return core_->local_description(); }
  bool gathering_complete() const override { return core_->gathering_complete(); }
  void on_gathering_complete(std::function<void()> handler) override {
    core_->on_gathering_complete(std::move(handler));
  }
  rtc::PeerState state() const override { return core_->state(); }
  void on_state_change(StateHandler handler) override { core_->on_state_change(std::move(handler)); }
  void on_data_channel(ChannelHandler handler) override { core_->on_data_channel(std::move(handler)); }
  std::optional<rtc::CandidatePair> selected_candidate_pair() const override {
    return core_->selected_candidate_pair();
  }
  void close(std::function<void()> done) override { core_->close(std::move(done)); }

 private:
  std::shared_ptr<PeerCore> core_;
};

}  // namespace peer_handle_internal
}  // namespace

NetworkLoop& shared_network_loop() {
  // Never destroyed: connections closing while the process exits may still post to it.
  static NetworkLoop* loop = new NetworkLoop();
  return *loop;
}

core::Result<rtc::PeerConnectionPtr> create_stack_peer_connection(const rtc::PeerConfig& config,
                                                                  const StackPeerOptions& options) {
  auto ice = ice_config_for(config);
  if (!ice) return ice.error();
  ice->local_addresses = options.local_addresses.empty() ? loopback_if_alone() : options.local_addresses;
  ice->silence_limit = peer_silence_limit;
  auto certificate = Certificate::local();
  if (!certificate) return certificate.error();
  auto core = std::make_shared<PeerCore>(shared_network_loop(), std::move(ice.value()), std::move(certificate.value()));
  return rtc::PeerConnectionPtr(std::make_shared<peer_handle_internal::StackPeerConnection>(std::move(core)));
}

rtc::PeerFactory stack_peer_factory(StackPeerOptions options) {
  return [options = std::move(options)](const rtc::PeerConfig& config) {
    return create_stack_peer_connection(config, options);
  };
}

}  // namespace tervol::rtc_stack
