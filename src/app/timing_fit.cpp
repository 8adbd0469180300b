// Time limits of the session flows and of the signalling server that must fit together. They
// live in two layers that may not see each other; the program that holds both checks them here.

#include "server/connection_limits.hpp"
#include "session/flow_settings.hpp"

namespace tervol::app {

// A host pings between negotiations but not during one (the negotiation holds its loop), so the
// longest silence is one ping interval plus one negotiation; the server must not close it.
static_assert(session::default_keepalive_interval + session::host_negotiation_timeout < server::websocket_idle_limit);
// A controller's exchange is these two waits (after its connect, after its offer): even together
// they fit.
static_assert(session::default_connected_timeout + session::default_negotiation_timeout < server::websocket_idle_limit);

}  // namespace tervol::app
