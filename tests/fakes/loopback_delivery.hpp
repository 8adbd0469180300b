#pragma once
// The one thread on which the in-process loopback (channels and peer connections) calls its
// handlers, in the order the work was posted, as the real stack calls them on threads of its
// own. A task must not wait for a later task.

#include <functional>

namespace tervol::rtc {

void post_loopback_delivery(std::function<void()> task);

}  // namespace tervol::rtc
