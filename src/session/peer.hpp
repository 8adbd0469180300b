#pragma once
// The client's peer connections: the same ICE servers, policy and set-up for host and
// controller, and the non-trickle local description.

#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "core/spawn.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::session {

// The stack's form of an ICE-server entry (session::IceServer is the signalled one).
using StackIceServer = rtc::IceServer;
using rtc::PeerConnectionPtr;

// The four built-in public STUN servers, in order (two on 19302, two on 3478), each with one
// stun URL and no credential. The stack uses the first.
[[nodiscard]] std::vector<StackIceServer> default_stun_servers();

// The configuration build_peer_connection applies: the built-in servers, then the signalled
// ones in the order received, with the front end's ICE policy.
[[nodiscard]] rtc::PeerConfig peer_config(std::vector<StackIceServer> signalled,
                                          rtc::IcePolicy policy);

// A new peer connection from `make_peer` with peer_config(signalled, policy), or the stack's
// error unchanged.
[[nodiscard]] awaitable<core::Result<PeerConnectionPtr>> build_peer_connection(
    rtc::PeerFactory make_peer, std::vector<StackIceServer> signalled, rtc::IcePolicy policy);

// After the local description has been set: waits until ICE gathering is complete and gives
// the local description's SDP, which then lists every candidate; "sin SDP local" when there is
// none (also when the connection closed meanwhile). No time limit of its own.
[[nodiscard]] awaitable<core::Result<std::string>> gathered_local_sdp(PeerConnectionPtr pc);

// For the tasks of the session carried by `peer`: a task that fails ends that session as a lost
// connection ends it, by closing the peer connection, whose state handler does the rest. Holds
// the connection weakly, since the channels' handlers that keep this live in it.
[[nodiscard]] core::TaskFailure end_session_of(const PeerConnectionPtr& peer);

}  // namespace tervol::session
