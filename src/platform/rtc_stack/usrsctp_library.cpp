#include "platform/rtc_stack/usrsctp_library.hpp"

#include <usrsctp.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/sctp_checksum.hpp"
#include "platform/rtc_stack/sctp_transport.hpp"

namespace tervol::rtc_stack::usrsctp_library {
namespace {

struct SctpRegistryEntry {
  NetworkLoop* loop;
  SctpTransport* transport;
  bool events_posted = false;
};

std::mutex sctp_registry_mutex;
std::unordered_map<void*, SctpRegistryEntry> sctp_registry;
std::uintptr_t sctp_next_address = 1;

// Checksums: the layer below (DTLS) authenticates every packet, so usrsctp is told the CRC32c
// is "offloaded" and skips checking incoming packets; outgoing ones still carry a correct one,
// computed here, because a browser's SCTP checks it.
int sctp_output(void* address, void* buffer, std::size_t length, std::uint8_t /*tos*/, std::uint8_t /*set_df*/) {
  std::vector<std::uint8_t> packet(static_cast<const std::uint8_t*>(buffer),
                                   static_cast<const std::uint8_t*>(buffer) + length);
  if (length >= 12) {
    std::memset(packet.data() + 8, 0, 4);
    const std::uint32_t crc = sctp_checksum(packet.data(), packet.size());
    std::memcpy(packet.data() + 8, &crc, 4);
  }
  std::unique_lock lock(sctp_registry_mutex);
  auto entry = sctp_registry.find(address);
  if (entry == sctp_registry.end()) return 0;
  if (entry->second.loop->on_loop_thread()) {
    // Inside one of our own calls into usrsctp: the transport sends it once usrsctp returns.
    SctpTransport* transport = entry->second.transport;
    lock.unlock();
    transport->queue_outgoing(std::move(packet));
    return 0;
  }
  // From usrsctp's timer thread. The loop outlives every registered transport, so posting under
  // the lock is safe; the transport is looked up again on the loop.
  entry->second.loop->post([address, packet = std::move(packet)] {
    if (SctpTransport* transport = find(address)) transport->send_outgoing(packet);
  });
  return 0;
}

// Socket events (readable, writable, notifications) come here from any thread; one handling
// pass is posted at a time.
void sctp_upcall(struct socket* /*sock*/, void* address, int /*flags*/) {
  std::lock_guard lock(sctp_registry_mutex);
  auto entry = sctp_registry.find(address);
  if (entry == sctp_registry.end() || entry->second.events_posted) return;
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

}  // namespace

void ensure_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    usrsctp_init(0, sctp_output, nullptr);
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
  });
}

void* add(NetworkLoop& loop, SctpTransport& transport) {
  void* address = nullptr;
  {
    std::lock_guard lock(sctp_registry_mutex);
    address = reinterpret_cast<void*>(sctp_next_address++);
    sctp_registry.emplace(address, SctpRegistryEntry{&loop, &transport});
  }
  usrsctp_register_address(address);
  return address;
}

void remove(void* address) {
  {
    std::lock_guard lock(sctp_registry_mutex);
    sctp_registry.erase(address);
  }
  usrsctp_deregister_address(address);
}

void watch(struct socket* sock, void* address) { usrsctp_set_upcall(sock, sctp_upcall, address); }

SctpTransport* find(void* address) {
  std::lock_guard lock(sctp_registry_mutex);
  auto entry = sctp_registry.find(address);
  return entry == sctp_registry.end() ? nullptr : entry->second.transport;
}

}  // namespace tervol::rtc_stack::usrsctp_library
