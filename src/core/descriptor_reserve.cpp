#include "core/descriptor_reserve.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace tervol::core {

namespace {

std::mutex reserve_mutex;
int reserve_fd = -1;

int open_reserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Reads what the client has sent so far, then writes the answer, both without waiting.
void answer_fd_and_close(int fd, std::string_view answer) {
  std::array<char, 4096> sink;
  for (int i = 0; i < 16 && ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0; ++i) {
  }
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

void keep_descriptor_in_reserve() {
  std::lock_guard lock(reserve_mutex);
  if (reserve_fd < 0) reserve_fd = open_reserve();
}

bool shed_waiting_client(asio::ip::tcp::acceptor& listener, std::string_view answer) {
  std::lock_guard lock(reserve_mutex);
  if (reserve_fd >= 0) {
    ::close(reserve_fd);
    reserve_fd = -1;
  }
  // The listening socket is non-blocking (Asio makes it so for its asynchronous accepts).
  const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) answer_fd_and_close(fd, answer);
  reserve_fd = open_reserve();
  return fd >= 0;
}

void answer_and_close(asio::ip::tcp::socket& socket, std::string_view answer) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  const int fd = socket.release(ec);
  if (fd >= 0) answer_fd_and_close(fd, answer);
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace tervol::core
