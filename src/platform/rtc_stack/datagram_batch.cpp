#include "platform/rtc_stack/datagram_batch.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tervol::rtc_stack {

DatagramBatch::DatagramBatch(int fd, const sockaddr_storage& destination, socklen_t destination_length)
    : fd_(fd), destination_(destination), destination_length_(destination_length) {
  held_.reserve(max_bytes);
  sizes_.reserve(max_datagrams);
}

void DatagramBatch::add(Bytes datagram) {
  if (datagram.empty()) return;
  if (!sizes_.empty() && (run_closed_ || datagram.size() > sizes_.front() || sizes_.size() == max_datagrams ||
                          held_.size() + datagram.size() > max_bytes)) {
    flush();
  }
  if (!sizes_.empty() && datagram.size() < sizes_.front()) run_closed_ = true;
  held_.insert(held_.end(), datagram.begin(), datagram.end());
  sizes_.push_back(datagram.size());
}

void DatagramBatch::flush() {
  if (sizes_.empty()) return;
  if (sizes_.size() == 1 || !segmenting_ || !send_segmented()) send_each();
  held_.clear();
  sizes_.clear();
  run_closed_ = false;
}

bool DatagramBatch::send_segmented() {
  iovec data{held_.data(), held_.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
  msghdr message{};
  message.msg_name = &destination_;
  message.msg_namelen = destination_length_;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* segment = CMSG_FIRSTHDR(&message);
  segment->cmsg_level = SOL_UDP;
  segment->cmsg_type = UDP_SEGMENT;
  segment->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto size = static_cast<std::uint16_t>(sizes_.front());
  std::memcpy(CMSG_DATA(segment), &size, sizeof size);
  if (::sendmsg(fd_, &message, MSG_DONTWAIT) >= 0) return true;
  // Refused by this kernel, device or path: never tried again on this socket.
  if (errno == EIO || errno == EINVAL || errno == EMSGSIZE || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
    segmenting_ = false;
    return false;
  }
  return true;  // buffer full or similar: lost, as one datagram would have been
}

void DatagramBatch::send_each() {
  std::array<iovec, max_datagrams> parts{};
  std::array<mmsghdr, max_datagrams> messages{};
  std::size_t offset = 0;
  for (std::size_t i = 0; i < sizes_.size(); ++i) {
    parts[i] = iovec{held_.data() + offset, sizes_[i]};
    offset += sizes_[i];
    msghdr& header = messages[i].msg_hdr;
    header.msg_name = &destination_;
    header.msg_namelen = destination_length_;
    header.msg_iov = &parts[i];
    header.msg_iovlen = 1;
  }
  // Bounded: each pass sends at least one datagram or gives the rest up.
  for (std::size_t sent = 0; sent < sizes_.size();) {
    const int done = ::sendmmsg(fd_, messages.data() + sent, static_cast<unsigned>(sizes_.size() - sent), MSG_DONTWAIT);
    if (done <= 0) return;
    sent += static_cast<std::size_t>(done);
  }
}

}  // namespace tervol::rtc_stack
