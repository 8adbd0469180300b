// A CLIPBOARD owner that tells what it is asked, or misbehaves on purpose, for the clipboard
// tests.
//
//   x11_clip_owner silent               owns the selection and never answers a request
//   x11_clip_owner mislabelled          offers UTF8_STRING, but answers every request with bytes
//                                       typed image/png
//   x11_clip_owner serve TARGET FILE    offers TARGET and answers it with the file's bytes, in one
//                                       property (no INCR)
//
// Prints "ready" once it owns the selection, then "request <target>" for each request it
// receives and "lost" when another client takes the selection. Ends when standard input closes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "selection_reply.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool serve = mode == "serve" && argc == 4;
  if (mode != "silent" && mode != "mislabelled" && !serve) {
    std::fprintf(stderr, "usage: x11_clip_owner silent|mislabelled|serve TARGET FILE\n");
    return 2;
  }
  std::string served;
  if (serve) {
    std::ifstream in(argv[3], std::ios::binary);
    served.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom png = XInternAtom(display, "image/png", False);
  const Atom offered_target = serve ? XInternAtom(display, argv[2], False) : utf8;
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  if (XGetSelectionOwner(display, clipboard) != window) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionClear) {
        std::printf("lost\n");
        std::fflush(stdout);
        continue;
      }
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent& request = event.xselectionrequest;
      char* name = XGetAtomName(display, request.target);
      std::printf("request %s\n", name ? name : "?");
      std::fflush(stdout);
      if (name) XFree(name);
      if (mode == "silent") continue;
      XSelectionEvent reply = selection_reply(request);
      reply.property = request.property;
      if (request.target == targets) {
        const long offered[] = {static_cast<long>(targets), static_cast<long>(offered_target)};
        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
      } else if (serve) {
        if (request.target == offered_target) {
          XChangeProperty(display, request.requestor, request.property, offered_target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(served.data()), static_cast<int>(served.size()));
        } else {
          reply.property = None;
        }
      } else {
        const char bytes[] = "\x89PNG\r\n\x1a\n not really";
        XChangeProperty(display, request.requestor, request.property, png, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes), sizeof bytes - 1);
      }
      XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(display);
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) break;
    if (fds[0].revents != 0) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
