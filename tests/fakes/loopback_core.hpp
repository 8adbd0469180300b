#pragma once
// Internal to the loopback peer connection: one connection's state and the registry through
// which offerer and answerer of one network find each other. Every state report, completion
// and channel announcement goes out on the loopback delivery thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_channel.hpp"
#include "fakes/loopback_peer.hpp"

namespace tervol::rtc {

class LoopbackCore;

struct LoopbackRegistry {
  std::mutex mu;
  std::uint64_t next_token = 1;
  std::map<std::uint64_t, std::weak_ptr<LoopbackCore>> peers;
  std::vector<PeerConfig> configs;

  [[nodiscard]] std::shared_ptr<LoopbackCore> find(std::uint64_t token);
  void forget(std::uint64_t token);
};

class LoopbackCore : public std::enable_shared_from_this<LoopbackCore> {
 public:
  LoopbackCore(std::shared_ptr<LoopbackRegistry> registry, std::uint64_t token,
               LoopbackBehaviour behaviour);

  // The PeerConnection operations (the handle forwards them).
  [[nodiscard]] core::Result<DataChannelPtr> create_data_channel(const std::string& label);
  void create_description(SdpType type, PeerConnection::DescriptionDone done);
  void set_description(bool local, SessionDescription description,
                       PeerConnection::StatusDone done);
  [[nodiscard]] std::optional<SessionDescription> local_description() const;
  [[nodiscard]] bool gathering_complete() const;
  void on_gathering_complete(std::function<void()> handler);
  [[nodiscard]] PeerState state() const;
  void on_state_change(PeerConnection::StateHandler handler);
  void on_data_channel(PeerConnection::ChannelHandler handler);
  [[nodiscard]] std::optional<CandidatePair> selected_candidate_pair() const;
  void close(std::function<void()> done);

  // On the delivery thread: the link is gone without either end closing.
  void drop_link();

 private:
  // One channel of a link: this connection's end and the pair's control.
  struct Carried {
    DataChannelPtr mine;
    DataChannelPtr theirs;  // the far end, until it is handed to the answerer
    LoopbackControl control;
  };

  [[nodiscard]] core::Result<std::shared_ptr<LoopbackCore>> apply(
      bool local, const SessionDescription& description);
  [[nodiscard]] std::optional<std::uint64_t> remote_token() const;
  [[nodiscard]] bool closing() const;
  void finish_gathering();
  static void connect(const std::shared_ptr<LoopbackCore>& offerer,
                      const std::shared_ptr<LoopbackCore>& answerer);
  void adopt(Carried carried);
  void peer_closed_channel();
  void deliver_state(PeerState next);
  void teardown();
  void finish_teardown();

  const std::shared_ptr<LoopbackRegistry> registry_;
  const std::uint64_t token_;
  const LoopbackBehaviour behaviour_;

  mutable std::mutex mu_;  // everything below
  PeerState state_ = PeerState::fresh;
  bool closing_ = false;
  bool torn_down_ = false;
  bool closed_reported_ = false;
  bool peer_end_reported_ = false;
  bool was_connected_ = false;
  bool linked_ = false;
  bool gathered_ = false;
  std::optional<SessionDescription> local_;
  std::optional<std::uint64_t> remote_token_;
  std::vector<Carried> carried_;
  PeerConnection::StateHandler state_handler_;
  PeerConnection::ChannelHandler channel_handler_;
  std::vector<DataChannelPtr> unclaimed_;
  std::vector<std::function<void()>> gathering_waiters_;
  std::vector<std::function<void()>> close_waiters_;
};

}  // namespace tervol::rtc
