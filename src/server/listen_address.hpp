#pragma once
// The "host:port" listen addresses of the serve mode's listeners (signalling TCP, TURN UDP).

#include <string>
#include <utility>

#include "core/error.hpp"

namespace tervol::server {

// Splits host:port at the last colon; a bracketed IPv6 host loses its brackets and the port is
// checked as a number (written back in plain decimal).
[[nodiscard]] core::Result<std::pair<std::string, std::string>> split_listen(const std::string& listen);

}  // namespace tervol::server
