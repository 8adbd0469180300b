#include "fakes/loopback_peer.hpp"

#include <mutex>
#include <utility>

#include "fakes/loopback_core.hpp"
#include "fakes/loopback_delivery.hpp"

namespace tervol::rtc {

namespace {

// The handle: closes the connection when the last one goes.
class LoopbackPeerConnection final : public PeerConnection {
 public:
  explicit LoopbackPeerConnection(std::shared_ptr<LoopbackCore> core) : core_(std::move(core)) {}
  ~LoopbackPeerConnection() override { core_->close({}); }

  core::Result<DataChannelPtr> create_data_channel(const std::string& label, bool) override {
    return core_->create_data_channel(label);
  }
  void create_offer(DescriptionDone done) override {
    core_->create_description(SdpType::offer, std::move(done));
  }
  void create_answer(DescriptionDone done) override {
    core_->create_description(SdpType::answer, std::move(done));
  }
  void set_local_description(SessionDescription description, StatusDone done) override {
    core_->set_description(true, std::move(description), std::move(done));
  }
  void set_remote_description(SessionDescription description, StatusDone done) override {
    core_->set_description(false, std::move(description), std::move(done));
  }
  std::optional<SessionDescription> local_description() const override {
    return core_->local_description();
  }
  bool gathering_complete() const override { return core_->gathering_complete(); }
  void on_gathering_complete(std::function<void()> handler) override {
    core_->on_gathering_complete(std::move(handler));
  }
  PeerState state() const override { return core_->state(); }
  void on_state_change(StateHandler handler) override {
    core_->on_state_change(std::move(handler));
  }
  void on_data_channel(ChannelHandler handler) override {
    core_->on_data_channel(std::move(handler));
  }
  std::optional<CandidatePair> selected_candidate_pair() const override {
    return core_->selected_candidate_pair();
  }
  void close(std::function<void()> done) override { core_->close(std::move(done)); }

 private:
  std::shared_ptr<LoopbackCore> core_;
};

}  // namespace

LoopbackNetwork::LoopbackNetwork() : registry_(std::make_shared<LoopbackRegistry>()) {}

LoopbackNetwork::~LoopbackNetwork() = default;

PeerFactory LoopbackNetwork::factory(LoopbackBehaviour behaviour) {
  return [registry = registry_, behaviour = std::move(behaviour)](
             const PeerConfig& config) -> core::Result<PeerConnectionPtr> {
    std::lock_guard lock(registry->mu);
    registry->configs.push_back(config);
    const std::uint64_t token = registry->next_token++;
    auto core = std::make_shared<LoopbackCore>(registry, token, behaviour);
    registry->peers[token] = core;
    return PeerConnectionPtr(std::make_shared<LoopbackPeerConnection>(std::move(core)));
  };
}

std::vector<PeerConfig> LoopbackNetwork::configs() const {
  std::lock_guard lock(registry_->mu);
  return registry_->configs;
}

void LoopbackNetwork::drop_all() {
  std::vector<std::shared_ptr<LoopbackCore>> live;
  {
    std::lock_guard lock(registry_->mu);
    for (auto& [token, weak] : registry_->peers) {
      if (auto core = weak.lock()) live.push_back(std::move(core));
    }
  }
  for (auto& core : live) {
    post_loopback_delivery([core] { core->drop_link(); });
  }
}

}  // namespace tervol::rtc
