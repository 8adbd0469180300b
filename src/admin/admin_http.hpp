#pragma once
// The panel's HTTP/1.1 server: every accepted connection is served on its own strand, one request
// after the other, each answered through the router.

#include <memory>

#include "admin/admin_state.hpp"
#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::admin {

// Accepts until accepting fails for good; the result is that error. Running out of descriptors
// only pauses accepting.
[[nodiscard]] awaitable<core::Status> serve_admin_http(asio::ip::tcp::acceptor listener,
                                                       std::shared_ptr<AdminState> state);

}  // namespace tervol::admin
