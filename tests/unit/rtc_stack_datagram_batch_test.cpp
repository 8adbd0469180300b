// Held datagrams leave in few system calls (UDP segmentation offload), yet the receiving socket
// must see exactly the datagrams one send each would have given it, in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtc_stack/datagram_batch.hpp"

namespace tervol::rtc_stack {
namespace {

class BatchSockets {
 public:
  BatchSockets() {
    sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    receiver_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 4 << 20;
    ::setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(receiver_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(receiver_, reinterpret_cast<sockaddr*>(&address), &length);
    std::memcpy(&destination_, &address, sizeof address);
  }
  ~BatchSockets() {
    ::close(sender_);
    ::close(receiver_);
  }
  BatchSockets(const BatchSockets&) = delete;
  BatchSockets& operator=(const BatchSockets&) = delete;

  DatagramBatch batch() const { return DatagramBatch(sender_, destination_, sizeof(sockaddr_in)); }

  // Everything that arrives before a marker sent afterwards on its own (the one socket pair
  // keeps the order on loopback); bounded in count and in time.
  std::vector<std::string> receive_until_marker() const {
    const std::string marker = "marker";
    ::sendto(sender_, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr*>(&destination_),
             sizeof(sockaddr_in));
    std::vector<std::string> got;
    std::vector<char> buffer(70'000);
    while (got.size() < 1000) {
      pollfd ready{receiver_, POLLIN, 0};
      if (::poll(&ready, 1, 5000) != 1) break;
      const ssize_t n = ::recv(receiver_, buffer.data(), buffer.size(), 0);
      if (n < 0) break;
      std::string datagram(buffer.data(), static_cast<std::size_t>(n));
      if (datagram == marker) break;
      got.push_back(std::move(datagram));
    }
    return got;
  }

 private:
  int sender_ = -1;
  int receiver_ = -1;
  sockaddr_storage destination_{};
};

struct BatchCase {
  const char* name;
  std::vector<std::size_t> sizes;
};

class DatagramBatchSizes : public ::testing::TestWithParam<BatchCase> {};

TEST_P(DatagramBatchSizes, ArriveAsTheSameDatagramsInOrder) {
  BatchSockets sockets;
  DatagramBatch batch = sockets.batch();
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < GetParam().sizes.size(); ++i) {
    std::string datagram(GetParam().sizes[i], static_cast<char>('a' + i % 26));
    datagram[0] = static_cast<char>(i);
    batch.add(Bytes(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
    sent.push_back(std::move(datagram));
  }
  batch.flush();
  // Loopback takes segmentation offload: the runs really left as single sends.
  EXPECT_TRUE(batch.segmenting());
  const auto got = sockets.receive_until_marker();
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], sent[i]) << "datagram " << i;
}

std::vector<std::size_t> repeated(std::size_t size, std::size_t count, std::vector<std::size_t> then = {}) {
  std::vector<std::size_t> sizes(count, size);
  sizes.insert(sizes.end(), then.begin(), then.end());
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DatagramBatchSizes,
    ::testing::Values(BatchCase{"One", {1237}},
                      BatchCase{"EqualRun", repeated(1237, 20)},
                      BatchCase{"RunEndingShorter", repeated(1237, 20, {300})},
                      BatchCase{"ShorterThenLongerStartsANewRun", repeated(1237, 5, {300, 1237, 1237, 40, 40, 1237})},
                      BatchCase{"LongerEndsTheRun", {100, 100, 1237, 1237, 50}},
                      BatchCase{"MoreThanOneSendHolds", repeated(1237, 130, {7})},
                      BatchCase{"MoreBytesThanOneSendHolds", repeated(9000, 15)}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(RtcStackDatagramBatch, FlushWithNothingHeldSendsNothing) {
  BatchSockets sockets;
  DatagramBatch batch = sockets.batch();
  batch.flush();
  batch.add(Bytes());
  batch.flush();
  const std::string one = "x";
  batch.add(Bytes(reinterpret_cast<const std::uint8_t*>(one.data()), one.size()));
  batch.flush();
  EXPECT_EQ(sockets.receive_until_marker(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace tervol::rtc_stack
