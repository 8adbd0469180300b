#pragma once
// The process-wide side of usrsctp: its one-time set-up, and the registry through which its
// threads reach our SCTP transports.
//
// usrsctp is global to the process. It calls its output function and the sockets' upcalls from
// its own timer thread as well as from inside our calls on a loop's thread, and it names an
// association only by the AF_CONN address we gave it. The registry maps that address (a token,
// never reused, so a late callback cannot reach a newer transport) to the transport and its
// loop; an address removed from it is ignored from then on. No usrsctp function is called while
// the registry's lock is held: usrsctp holds its own locks while it calls us.

#include <cstddef>
#include <cstdint>
#include <vector>

struct socket;

namespace tervol::rtc_stack {

class NetworkLoop;
class SctpTransport;

namespace usrsctp_library {

// Sets usrsctp up once per process; later calls return at once. usrsctp stays up until the
// process ends: it frees closed sockets lazily on its own timer, so a finish would have to wait
// for them, and a fresh init after a finish is not something usrsctp is built for.
void ensure_started();

// A new AF_CONN address bound to `transport`, registered with usrsctp too.
[[nodiscard]] void* add(NetworkLoop& loop, SctpTransport& transport);
// Forgets the address: from now on its output and upcalls are ignored. On the loop's thread.
void remove(void* address);
// Sends the socket's events (readable, writable) to the transport of `address`, on its loop.
void watch(struct socket* sock, void* address);
// The live transport of an address, or null. On the loop's thread only (where transports die).
[[nodiscard]] SctpTransport* find(void* address);

}  // namespace usrsctp_library
}  // namespace tervol::rtc_stack
