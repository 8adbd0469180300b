#pragma once
// rtc::PeerConnection over the own stack: ICE (libnice), DTLS over it, SCTP over that, and the
// data channels' DCEP on top. Non-trickle: create_offer and set_remote_description(offer)
// gather every local candidate first, so the descriptions made carry them all.
//
// Roles (RFC 8445, RFC 8842): the offerer is ICE-controlling and writes a=setup:actpass; the
// answerer answers active and is the DTLS client, the offerer then the server.
//
// Threads: every connection of the process shares one NetworkLoop, made on first use; each
// layer lives on it, and so do the handlers: public methods post there and never wait for it
// (queries excepted, which wait when called from another thread). close() tears the layers down
// on the loop, top first, then reports closed and runs `done` there.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/rtc_stack/network_loop.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::rtc_stack {

struct StackPeerOptions {
  // The only local addresses ICE gathers from (numeric); empty: every interface, or only the
  // loopback addresses when no other interface is up.
  std::vector<std::string> local_addresses;
};

// The process's network loop, started on the first call and kept until the process ends.
[[nodiscard]] NetworkLoop& shared_network_loop();

// Validates the ICE servers and looks their names up (blocks:
// call it off any event loop). Fits rtc::PeerFactory once the options are bound.
[[nodiscard]] core::Result<rtc::PeerConnectionPtr> create_stack_peer_connection(
    const rtc::PeerConfig& config, const StackPeerOptions& options = {});

[[nodiscard]] rtc::PeerFactory stack_peer_factory(StackPeerOptions options = {});

}  // namespace tervol::rtc_stack
