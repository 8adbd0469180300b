#include "platform/rtc_stack/usrsctp_library.hpp"

#include <usrsctp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/sctp_checksum.hpp"
#include "platform/rtc_stack/sctp_transport.hpp"

namespace tervol::rtc_stack::usrsctp_library {
namespace {

using SctpClock = std::chrono::steady_clock;

// Fine ticks keep a 20 ms delayed SACK within ~10 ms of its time; coarse ones leave an idle
// association's heartbeat (a second or more apart) at most 100 ms late, for 10 wake-ups a
// second instead of 100.
constexpr std::chrono::milliseconds sctp_fine_tick{10};
constexpr std::chrono::milliseconds sctp_coarse_tick{100};
// How long after the last packet or message (other than heartbeats) the ticks stay fine: past
// the delayed SACK and a SACK's way back.
constexpr std::chrono::milliseconds sctp_busy_hold{100};

struct SctpRegistryEntry {
  NetworkLoop* loop;
  SctpTransport* transport;
  bool events_posted = false;
};

// A loop's ticking. The map's structure is guarded by the registry's lock; the fields are
// touched on the loop's thread only, which is also where an entry is erased.
struct SctpLoopTicks {
  explicit SctpLoopTicks(NetworkLoop& loop) : timer(loop) {}
  std::size_t transports = 0;
  LoopTimer timer;
  SctpClock::time_point busy_until;
  bool fine = false;
};

std::mutex sctp_registry_mutex;
std::unordered_map<void*, SctpRegistryEntry> sctp_registry;
std::unordered_map<NetworkLoop*, std::unique_ptr<SctpLoopTicks>> sctp_loops;
std::uintptr_t sctp_next_address = 1;

// usrsctp's clock: the real time up to which it has been told. Ticks on several loops share it,
// so each hands usrsctp only the time no other tick has.
std::mutex sctp_clock_mutex;
SctpClock::time_point sctp_clock;

std::mutex sctp_start_mutex;
bool sctp_started = false;

// Checksums: the layer below (DTLS) authenticates every packet, so usrsctp is told the CRC32c
// is "offloaded" and skips checking incoming packets; outgoing ones still carry a correct one,
// computed here, because a browser's SCTP checks it.
// The buffer is usrsctp's own copy of the packet, freed when this returns: the checksum is
// written into it, and the packet copied once, into the transport's reused queue.
int sctp_output(void* address, void* buffer, std::size_t length, std::uint8_t /*tos*/, std::uint8_t /*set_df*/) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (length >= 12) {
    std::memset(bytes + 8, 0, 4);
    const std::uint32_t crc = sctp_checksum(bytes, length);
    std::memcpy(bytes + 8, &crc, 4);
  }
  const Bytes packet(bytes, length);
  std::unique_lock lock(sctp_registry_mutex);
  auto entry = sctp_registry.find(address);
  if (entry == sctp_registry.end()) return 0;
  if (entry->second.loop->on_loop_thread()) {
    // Inside one of our own calls into usrsctp, or a tick of this loop: the transport sends it
    // once usrsctp returns.
    SctpTransport* transport = entry->second.transport;
    lock.unlock();
    transport->queue_outgoing(packet);
    return 0;
  }
  // From a tick on another loop. The loop outlives every registered transport, so posting under
  // the lock is safe; the transport is looked up again on the loop.
  entry->second.loop->post([address, copy = std::vector<std::uint8_t>(packet.begin(), packet.end())] {
    if (SctpTransport* transport = find(address)) transport->send_outgoing(copy);
  });
  return 0;
}

// Socket events (readable, writable, notifications) come here from any thread, usrsctp's locks
// held; one handling pass is posted at a time. On the transport's own loop the transport is
// also told, so that the caller that went into usrsctp may handle them as soon as it returns.
void sctp_upcall(struct socket* /*sock*/, void* address, int /*flags*/) {
  std::lock_guard lock(sctp_registry_mutex);
  auto entry = sctp_registry.find(address);
  if (entry == sctp_registry.end()) return;
  if (entry->second.loop->on_loop_thread()) entry->second.transport->note_socket_event();
  if (entry->second.events_posted) return;
  entry->second.events_posted = true;
  entry->second.loop->post([address] {
    {
      std::lock_guard inner(sctp_registry_mutex);
      auto again = sctp_registry.find(address);
      if (again == sctp_registry.end()) return;
      again->second.events_posted = false;
    }
    if (SctpTransport* transport = find(address)) transport->handle_socket_events();
  });
}

SctpLoopTicks* sctp_loop_ticks(NetworkLoop& loop) {
  std::lock_guard lock(sctp_registry_mutex);
  auto found = sctp_loops.find(&loop);
  return found == sctp_loops.end() ? nullptr : found->second.get();
}

// Tells usrsctp the time passed since its clock last moved (its expired timers fire now), then
// sends what they queued for this loop's transports.
void sctp_advance_clock(NetworkLoop& loop) {
  std::uint32_t elapsed = 0;
  {
    std::lock_guard lock(sctp_clock_mutex);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(SctpClock::now() - sctp_clock);
    elapsed = static_cast<std::uint32_t>(whole.count());
    sctp_clock += whole;
  }
  if (elapsed > 0) usrsctp_handle_timers(elapsed);
  std::vector<void*> addresses;
  {
    std::lock_guard lock(sctp_registry_mutex);
    for (const auto& [address, entry] : sctp_registry) {
      if (entry.loop == &loop) addresses.push_back(address);
    }
  }
  for (void* address : addresses) {
    if (SctpTransport* transport = find(address)) transport->flush_outgoing();
  }
}

void sctp_schedule_tick(NetworkLoop& loop, SctpLoopTicks& ticks);

void sctp_tick(NetworkLoop& loop) {
  sctp_advance_clock(loop);
  // A transport destroyed by what the tick set off may have been the loop's last.
  if (SctpLoopTicks* ticks = sctp_loop_ticks(loop)) sctp_schedule_tick(loop, *ticks);
}

void sctp_schedule_tick(NetworkLoop& loop, SctpLoopTicks& ticks) {
  ticks.fine = SctpClock::now() < ticks.busy_until;
  ticks.timer.start(ticks.fine ? sctp_fine_tick : sctp_coarse_tick, [&loop] { sctp_tick(loop); });
}

// A packet whose chunks are all HEARTBEAT (4) or HEARTBEAT-ACK (5): it arms no timer that needs
// a fine tick.
bool sctp_heartbeats_only(Bytes packet) {
  constexpr std::size_t common_header = 12;
  std::size_t offset = common_header;
  if (packet.size() <= offset) return false;
  while (offset + 4 <= packet.size()) {
    const std::uint8_t type = packet[offset];
    const std::size_t length = (std::size_t{packet[offset + 2]} << 8) | packet[offset + 3];
    if ((type != 4 && type != 5) || length < 4) return false;
    offset += (length + 3) & ~std::size_t{3};
  }
  return true;
}

}  // namespace

void ensure_started() {
  std::lock_guard lock(sctp_start_mutex);
  if (sctp_started) return;
  sctp_started = true;
  {
    std::lock_guard clock(sctp_clock_mutex);
    sctp_clock = SctpClock::now();
  }
  // No threads: its timers are driven by the loops' ticks (see the header).
  usrsctp_init_nothreads(0, sctp_output, nullptr);
  usrsctp_enable_crc32c_offload();
  // No ECN: the layer below is not IP, nothing would mark packets.
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  // A lost INIT is retried after 1 s rather than 3 s, and retries never back off past 10 s.
  usrsctp_sysctl_set_sctp_rto_initial_default(1000);
  usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
  usrsctp_sysctl_set_sctp_rto_max_default(10000);
  // Acknowledge at once when asked (SACK-IMMEDIATELY) and otherwise after 20 ms, not 200 ms:
  // a sender waiting for window space is not held up by a delayed SACK.
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
  // No burst limit (the congestion window still bounds what is in flight): a screen frame is
  // hundreds of packets handed over at once, and with at most 4 per acknowledgement it left
  // at the pace of the peer's SACKs. Measured on loopback, 650 kB pictures: p50 about 11 ms
  // with the limit, about 8.4 ms without.
  usrsctp_sysctl_set_sctp_max_burst_default(0);
  // A SACK for every 4 data packets instead of every 2 (a gap or a SACK-IMMEDIATELY is still
  // answered at once, a quiet end after the 20 ms above): SACKs were about a third of the
  // datagrams, and handling them the largest part of the sender's SCTP cost. 650 kB pictures
  // on loopback, p50: 6.8-7.7 ms at 2, 6.7-7.0 ms at 4, 6.2-6.3 ms at 8, with the bulk rate
  // 136-141 -> 145-152 MB/s at less CPU. 8 was not kept: it once stalled the bulk run on an
  // earlier build, and the sender's congestion window grows per SACK.
  usrsctp_sysctl_set_sctp_sack_freq_default(4);
}

bool finish() {
  std::lock_guard lock(sctp_start_mutex);
  if (!sctp_started) return true;
  if (usrsctp_finish() != 0) return false;
  sctp_started = false;
  return true;
}

void* add(NetworkLoop& loop, SctpTransport& transport) {
  void* address = nullptr;
  {
    std::lock_guard lock(sctp_registry_mutex);
    address = reinterpret_cast<void*>(sctp_next_address++);
    sctp_registry.emplace(address, SctpRegistryEntry{&loop, &transport});
    auto& ticks = sctp_loops[&loop];
    if (!ticks) ticks = std::make_unique<SctpLoopTicks>(loop);
    ++ticks->transports;
  }
  usrsctp_register_address(address);
  // A loop that was not ticking starts coarse: its clock is caught up (it stood still while
  // nothing ticked) before the new association arms its first timer.
  note_activity(loop);
  return address;
}

void remove(void* address) {
  std::unique_ptr<SctpLoopTicks> stopped;
  {
    std::lock_guard lock(sctp_registry_mutex);
    auto entry = sctp_registry.find(address);
    if (entry == sctp_registry.end()) return;
    auto ticks = sctp_loops.find(entry->second.loop);
    if (ticks != sctp_loops.end() && --ticks->second->transports == 0) {
      stopped = std::move(ticks->second);
      sctp_loops.erase(ticks);
    }
    sctp_registry.erase(entry);
  }
  // Destroying `stopped` cancels the loop's pending tick (on its thread).
  usrsctp_deregister_address(address);
}

void watch(struct socket* sock, void* address) { usrsctp_set_upcall(sock, sctp_upcall, address); }

SctpTransport* find(void* address) {
  std::lock_guard lock(sctp_registry_mutex);
  auto entry = sctp_registry.find(address);
  return entry == sctp_registry.end() ? nullptr : entry->second.transport;
}

void note_activity(NetworkLoop& loop) {
  SctpLoopTicks* ticks = sctp_loop_ticks(loop);
  if (ticks == nullptr) return;
  ticks->busy_until = SctpClock::now() + sctp_busy_hold;
  if (ticks->fine) return;
  // Up to a coarse tick has passed unseen by usrsctp: a timer armed now would fire that much
  // early.
  sctp_advance_clock(loop);
  if (SctpLoopTicks* again = sctp_loop_ticks(loop)) sctp_schedule_tick(loop, *again);
}

void note_incoming(NetworkLoop& loop, Bytes packet) {
  if (!sctp_heartbeats_only(packet)) note_activity(loop);
}

bool ticking(NetworkLoop& loop) {
  SctpLoopTicks* ticks = sctp_loop_ticks(loop);
  return ticks != nullptr && ticks->timer.pending();
}

}  // namespace tervol::rtc_stack::usrsctp_library
