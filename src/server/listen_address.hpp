#pragma once
// The serve mode's listen addresses ("host:port", a name allowed, "[v6]:port" accepted): one
// parser and one bind for the signalling port and the admin panel alike.

#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::server {

// Host and decimal port of "host:port"; a bracketed IPv6 host loses its brackets.
[[nodiscard]] core::Result<std::pair<std::string, std::string>> split_listen(const std::string& listen);

// Resolves the address and listens on the first of its addresses that binds. The error is the
// parse failure or the system's text for the last address tried, nothing added.
[[nodiscard]] awaitable<core::Result<asio::ip::tcp::acceptor>> bind_listen_address(const std::string& listen);

}  // namespace tervol::server
