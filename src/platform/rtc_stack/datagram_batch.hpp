#pragma once
// Datagrams to one destination, held and sent in as few system calls as the kernel allows.
// A run of equal-sized datagrams (the last may be shorter) leaves in one sendmsg with UDP
// segmentation offload (UDP_SEGMENT), which the kernel or the network card cuts back into
// ordinary datagrams: the peer receives exactly what one send per datagram would have given
// it. Where the kernel refuses segmentation (a device without checksum offload, a path MTU
// below the datagram size) the held datagrams leave in one sendmmsg instead, from then on.
//
// A datagram the socket cannot take (buffer full) is lost, as with any UDP send: the protocol
// above retransmits. Not thread-safe; the socket is not owned and must outlive the batch.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rtc_stack/transport.hpp"

namespace tervol::rtc_stack {

class DatagramBatch {
 public:
  // At most this many datagrams, and this many bytes, leave in one call.
  static constexpr std::size_t max_datagrams = 64;
  static constexpr std::size_t max_bytes = 65'000;

  DatagramBatch(int fd, const sockaddr_storage& destination, socklen_t destination_length);

  // Holds one datagram; sends what is held first when this one cannot join it.
  void add(Bytes datagram);
  // Sends everything held.
  void flush();

  [[nodiscard]] bool segmenting() const { return segmenting_; }

 private:
  bool send_segmented();
  void send_each();

  int fd_;
  sockaddr_storage destination_;
  socklen_t destination_length_;
  std::vector<std::uint8_t> held_;
  std::vector<std::size_t> sizes_;
  // A shorter datagram ends a run: nothing may follow it in the same send.
  bool run_closed_ = false;
  bool segmenting_ = true;
};

}  // namespace tervol::rtc_stack
