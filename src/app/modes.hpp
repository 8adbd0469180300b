#pragma once
// The mode entries that the dispatch calls. Each reports failure only through its result.

#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::app {

core::Status run_gui();
awaitable<core::Status> host_command(std::string server_url);
awaitable<core::Status> connect_command(std::string server_url, std::string id, std::string password);
awaitable<core::Status> serve_command(std::optional<std::string> listen);

}  // namespace tervol::app
