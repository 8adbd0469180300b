#pragma once
// One descriptor held back for the whole process. A listener whose accept fails for want of
// descriptors can otherwise neither take the waiting client nor tell it anything, and the client
// hangs in the backlog: with the reserve let go for a moment, the client is accepted, given a
// short answer and closed, and the reserve is taken back.

#include <string_view>

#include "core/asio.hpp"

namespace tervol::core {

// The answer for a client that cannot be served now: written without reading its request, then
// the connection ends.
inline constexpr std::string_view busy_http_answer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Opens the reserve once per process (later calls do nothing). Call before serving.
void keep_descriptor_in_reserve();

// After an accept failed with "too many open files": accepts one waiting client on `listener`
// with the reserve, writes `answer` (best effort, never waits) and closes it. False when no
// client was taken.
bool shed_waiting_client(asio::ip::tcp::acceptor& listener, std::string_view answer);

// Writes `answer` without waiting (what fits in the socket's buffer) and closes `socket`; what
// the client sent already is read first, so that closing does not reset the connection.
void answer_and_close(asio::ip::tcp::socket& socket, std::string_view answer);

// Whether an accept failure means the process (or system) is out of descriptors.
[[nodiscard]] bool out_of_descriptors(const boost::system::error_code& ec);

}  // namespace tervol::core
