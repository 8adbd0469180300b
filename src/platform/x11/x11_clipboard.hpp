#pragma once
// The X11 clipboard facility: the CLIPBOARD selection, through one thread of its own with its
// own connection and hidden window, kept for the life of the facility. The thread starts at the
// first call; while the display cannot be opened every call fails at once, and opening is tried
// again at most once a second.
//
// Reading asks the owner for TARGETS, then for UTF8_STRING (else STRING, ISO 8859-1) or
// image/png, follows INCR transfers and takes only the types asked for: text must be valid
// UTF-8, an image a PNG within the exchange's limits. Writing makes our window the owner and
// serves TARGETS, UTF8_STRING, STRING, TEXT, text/plain;charset=utf-8 or image/png, by INCR when
// large. An owner that does not answer in time counts as an empty clipboard.

#include <memory>
#include <string>

#include "platform/x11/selection_worker.hpp"
#include "remote/clipboard/clipboard.hpp"

namespace tervol::platform::x11 {

// `display_name` empty: $DISPLAY.
[[nodiscard]] std::shared_ptr<remote::Clipboard> make_x11_clipboard(std::string display_name = {},
                                                                     SelectionTimeouts timeouts = {});

}  // namespace tervol::platform::x11
