// Drops files on a window the way a file manager does (XDND, version 5), for the tests of file
// drops: the drag enters the window, moves to a point, and drops; the files are offered as
// text/uri-list from the XdndSelection.
//
//   x11_drop WINDOW X Y FILE...    WINDOW as a number (decimal or 0x…); X Y in the root window
//
// Prints "status accept" or "status refuse" for the target's answer to the position,
// "request <target>" for each selection request, and "finished accept|refuse" when the target
// reports the drop done. Ends with status 0 after "finished", 1 on any failure, including no
// answer within 20 seconds.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "selection_reply.hpp"

namespace {

constexpr long XDND_VERSION = 5;

// The file's absolute path as a file URI, every byte outside the unreserved set percent-encoded.
std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Drag {
  Display* display;
  Window source;
  Window target;
  Atom selection, enter, position, status, drop, finished, action_copy, uri_list;

  void send(Atom type, long l1, long l2, long l3, long l4) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: x11_drop WINDOW X Y FILE...\n");
    return 2;
  }
  std::string uris;
  for (int i = 4; i < argc; ++i) uris += file_uri(argv[i]) + "\r\n";
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Drag drag{display,
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0),
            static_cast<Window>(std::strtoul(argv[1], nullptr, 0)),
            XInternAtom(display, "XdndSelection", False),
            XInternAtom(display, "XdndEnter", False),
            XInternAtom(display, "XdndPosition", False),
            XInternAtom(display, "XdndStatus", False),
            XInternAtom(display, "XdndDrop", False),
            XInternAtom(display, "XdndFinished", False),
            XInternAtom(display, "XdndActionCopy", False),
            XInternAtom(display, "text/uri-list", False)};
  const long x = std::strtol(argv[2], nullptr, 10);
  const long y = std::strtol(argv[3], nullptr, 10);
  XSetSelectionOwner(display, drag.selection, drag.source, CurrentTime);
  if (XGetSelectionOwner(display, drag.selection) != drag.source) return 1;

  drag.send(drag.enter, XDND_VERSION << 24, static_cast<long>(drag.uri_list), None, None);
  drag.send(drag.position, 0, (x << 16) | (y & 0xFFFF), CurrentTime, static_cast<long>(drag.action_copy));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == drag.status) {
        const bool accepted = (event.xclient.data.l[1] & 1) != 0;
        say(accepted ? "status accept" : "status refuse");
        if (!accepted) return 1;
        drag.send(drag.drop, 0, CurrentTime, 0, 0);
      } else if (event.type == ClientMessage && event.xclient.message_type == drag.finished) {
        // Bit 0 is the protocol's "accepted"; GLFW puts the byte count of the list there, so
        // any non-zero value counts.
        say(event.xclient.data.l[1] != 0 ? "finished accept" : "finished refuse");
        XCloseDisplay(display);
        return 0;
      } else if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        char* name = XGetAtomName(display, request.target);
        say(std::string("request ") + (name ? name : "?"));
        if (name) XFree(name);
        XSelectionEvent reply = selection_reply(request);
        if (request.target == drag.uri_list && request.property != None) {
          XChangeProperty(display, request.requestor, request.property, drag.uri_list, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
          reply.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
      }
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 200);
  }
  say("no answer");
  XCloseDisplay(display);
  return 1;
}
