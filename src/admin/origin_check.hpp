#pragma once
// Cross-site form posts: a browser names the page a POST comes from in Origin (or, failing that,
// in Referer), and the panel takes a POST only from its own pages. Its own origin is what the
// browser sees: the listener's scheme and the request's Host. SameSite cookies do not separate
// the ports of one host, so the cookie alone cannot tell the panel's pages from a neighbour's.

#include <string_view>

#include "server/http_request.hpp"

namespace tervol::admin {

// True when the request's first Origin header, or without one its first Referer header, names
// `scheme`://Host (scheme and host compared without ASCII case, the scheme's default port when
// none is written); also true when it carries neither header (a command-line client, judged by
// its cookie alone). An Origin of "null", a source with user information, an unknown scheme or
// a request without a Host header is foreign.
[[nodiscard]] bool from_own_origin(const server::Headers& headers, std::string_view scheme);

}  // namespace tervol::admin
