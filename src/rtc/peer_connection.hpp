#pragma once
// A WebRTC peer connection carrying data channels only, independent of the stack underneath:
// src/platform/rtc_stack implements it (libnice, OpenSSL, usrsctp); the session flows
// see only this interface and get their connections from a PeerFactory.
//
// Signalling is non-trickle: after set_local_description, wait for on_gathering_complete and
// send local_description(), which then holds every candidate as an a=candidate line.
//
// Threads: every method may be called from any thread. Handlers and completions run on the
// stack's thread (the process's one network thread). They must return at once: post anything that waits to your own
// executor. In particular never wait there for a close to finish. Inside a handler call only
// close() and the data channels' methods; query or negotiate from your own executor (a query
// from another thread waits for the network thread).
//
// Lifetime: a factory returns a shared handle. close() (also run when the last handle goes)
// tears the connection down on the stack's thread, so it is safe anywhere, callbacks included.
// Closing closes every data channel first, which the peer sees at once: a connection one of
// whose channels the peer closes is reported as disconnected (channels are closed only when a
// connection ends; a peer that vanishes silently is reported failed within 10 s).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/ice_server.hpp"

namespace tervol::rtc {

// The W3C connection states.
enum class PeerState { fresh, connecting, connected, disconnected, failed, closed };
[[nodiscard]] std::string_view to_string(PeerState state);

struct PeerConfig {
  std::vector<IceServer> ice_servers;
  IcePolicy policy = IcePolicy::all;
};

enum class SdpType { offer, answer };

struct SessionDescription {
  SdpType type = SdpType::offer;
  std::string sdp;
};

// The ICE candidate types ("host", "srflx", "prflx", "relay") of the selected pair.
struct CandidatePair {
  std::string local_type;
  std::string remote_type;
};

class PeerConnection {
 public:
  using DescriptionDone = std::function<void(core::Result<SessionDescription>)>;
  using StatusDone = std::function<void(core::Status)>;
  using StateHandler = std::function<void(PeerState)>;
  using ChannelHandler = std::function<void(DataChannelPtr)>;

  virtual ~PeerConnection() = default;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // A channel announced to the peer in the next offer. Ordered, or unordered; always reliable.
  [[nodiscard]] virtual core::Result<DataChannelPtr> create_data_channel(const std::string& label,
                                                                         bool ordered) = 0;

  // Exactly one completion call each, also when the connection is closed meanwhile.
  virtual void create_offer(DescriptionDone done) = 0;
  virtual void create_answer(DescriptionDone done) = 0;
  virtual void set_local_description(SessionDescription description, StatusDone done) = 0;
  virtual void set_remote_description(SessionDescription description, StatusDone done) = 0;

  // The pending local description when there is one, else the current one.
  [[nodiscard]] virtual std::optional<SessionDescription> local_description() const = 0;

  [[nodiscard]] virtual bool gathering_complete() const = 0;
  // Called once when ICE gathering completes, or when the connection closes first (so nobody
  // waits forever; local_description() is empty then); at once, on this thread, when either has
  // already happened.
  virtual void on_gathering_complete(std::function<void()> handler) = 0;

  [[nodiscard]] virtual PeerState state() const = 0;
  // Called for each change of state, one call at a time; closed comes last and exactly once
  // (after close(), or when the stack reports it). Handlers are released after closed.
  virtual void on_state_change(StateHandler handler) = 0;
  // Channels opened by the peer, in whatever order the stack announces them (not creation
  // order): dispatch on the label. Channels announced before a handler was set are handed to
  // the first handler.
  virtual void on_data_channel(ChannelHandler handler) = 0;

  // The selected candidate pair, when ICE has selected one and the connection is not closed.
  [[nodiscard]] virtual std::optional<CandidatePair> selected_candidate_pair() const = 0;

  // Starts closing; idempotent, never waits. `done` runs (on the teardown thread, or at once
  // when the teardown has already finished) once the stack is released.
  virtual void close(std::function<void()> done = {}) = 0;

 protected:
  PeerConnection() = default;
};

using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

// Builds a connection for `config`. The real one validates the ICE servers and looks server
// names up, which blocks: callers run it off any event loop.
using PeerFactory = std::function<core::Result<PeerConnectionPtr>(const PeerConfig&)>;

}  // namespace tervol::rtc
