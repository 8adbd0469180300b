#pragma once
// The process-wide side of usrsctp: its set-up, its clock, and the registry through which its
// callbacks reach our SCTP transports.
//
// usrsctp is global to the process. It runs no timer thread of its own (usrsctp_init_nothreads):
// each loop that has SCTP transports advances usrsctp's clock by the real time elapsed, finely
// (every 10 ms) while anything but heartbeats came in or was sent in the last 100 ms, so a
// delayed SACK leaves on time, and coarsely (every 100 ms) on an idle association, where only heartbeats and
// retransmissions (both a second or more apart) wait; a loop with no transport does not tick
// at all. Before a packet or message is handed to usrsctp on a coarsely ticking loop, the clock
// is caught up first, so the timers it arms count from now and never fire early.
//
// usrsctp calls its output function and the sockets' upcalls from inside our calls, and from
// inside a tick (on whichever loop ticked), and it names an association only by the AF_CONN
// address we gave it. The registry maps that address (a token, never reused, so a late
// callback cannot reach a newer transport) to the transport and its loop; an address removed
// from it is ignored from then on. No usrsctp function is called while the registry's lock is
// held: usrsctp holds its own locks while it calls us.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rtc_stack/transport.hpp"

struct socket;

namespace tervol::rtc_stack {

class NetworkLoop;
class SctpTransport;

namespace usrsctp_library {

// Sets usrsctp up if it is not; otherwise returns at once.
void ensure_started();
// Ends usrsctp if no socket of it is left (true; the next transport starts it again), else
// false. usrsctp frees an aborted socket at once, so once every transport is gone it succeeds.
[[nodiscard]] bool finish();

// A new AF_CONN address bound to `transport`, registered with usrsctp too; `loop` starts
// ticking if it was not. On the loop's thread.
[[nodiscard]] void* add(NetworkLoop& loop, SctpTransport& transport);
// Forgets the address: from now on its output and upcalls are ignored. The loop stops ticking
// with its last transport. On the loop's thread.
void remove(void* address);
// Sends the socket's events (readable, writable) to the transport of `address`, on its loop.
void watch(struct socket* sock, void* address);
// The live transport of an address, or null. On the loop's thread only (where transports die).
[[nodiscard]] SctpTransport* find(void* address);

// Before a message or a request goes into usrsctp on `loop`'s thread: the loop ticks finely
// for a while.
void note_activity(NetworkLoop& loop);
// The same before a packet from the peer goes in, unless it carries only heartbeats.
void note_incoming(NetworkLoop& loop, Bytes packet);
// Whether `loop` is ticking usrsctp's clock.
[[nodiscard]] bool ticking(NetworkLoop& loop);

}  // namespace usrsctp_library
}  // namespace tervol::rtc_stack
