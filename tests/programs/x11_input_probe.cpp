// A window that records the input it receives, for the X11 input tests.
//
// It covers the whole root window, takes the keyboard focus, prints "ready" and then one line
// per event on standard output:
//   key keycode=38 keysym=0x41 state=0x1 text=41     (text: the UTF-8 bytes in hex, or -)
//   release keycode=38 keysym=0x61 state=0x1
//   button 1 x=10 y=20 state=0x0                     (root coordinates)
//   button-release 1 x=10 y=20 state=0x100
//   motion x=10 y=20
// Commands on standard input, one per line:
//   pause   stop reading X events (they wait in the socket, as with a busy client)
//   resume  read them again
//   sync    after a round trip to the server, print every event queued so far, then "synced"
//   state   the X server's input state, as every client sees it:
//             state keys=37,50 buttons=0x100 locked=0x2   (keys: the keycodes down, or -;
//                                                          buttons: pointer mask of buttons 1–5;
//                                                          locked: the locked modifiers)
//   caps on|off   lock or unlock the Lock modifier (Caps Lock), then "caps on" or "caps off"
// It ends when standard input closes.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <locale.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string hex(const char* bytes, int n) {
  if (n <= 0) return "-";
  std::string out;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
    out += b;
  }
  return out;
}

void report(Display* display, XIC ic, XEvent& ev) {
  if (XFilterEvent(&ev, None)) return;
  switch (ev.type) {
    case KeyPress: {
      char text[64];
      KeySym keysym = NoSymbol;
      Status status;
      int n = Xutf8LookupString(ic, &ev.xkey, text, sizeof text, &keysym, &status);
      if (status != XLookupChars && status != XLookupBoth) n = 0;
      std::printf("key keycode=%u keysym=0x%lx state=0x%x text=%s\n", ev.xkey.keycode, keysym,
                  ev.xkey.state, hex(text, n).c_str());
      break;
    }
    case KeyRelease:
      std::printf("release keycode=%u keysym=0x%lx state=0x%x\n", ev.xkey.keycode,
                  XLookupKeysym(&ev.xkey, 0), ev.xkey.state);
      break;
    case ButtonPress:
    case ButtonRelease:
      std::printf("%s %u x=%d y=%d state=0x%x\n", ev.type == ButtonPress ? "button" : "button-release",
                  ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.state);
      break;
    case MotionNotify:
      std::printf("motion x=%d y=%d\n", ev.xmotion.x_root, ev.xmotion.y_root);
      break;
    case MappingNotify:
      XRefreshKeyboardMapping(&ev.xmapping);
      break;
    default:
      break;
  }
  (void)display;
}

void drain(Display* display, XIC ic) {
  while (XPending(display) > 0) {
    XEvent ev;
    XNextEvent(display, &ev);
    report(display, ic, ev);
  }
  std::fflush(stdout);
}

void print_state(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  std::string down;
  for (int code = 0; code < 256; ++code) {
    if (keys[code / 8] & (1 << (code % 8))) down += (down.empty() ? "" : ",") + std::to_string(code);
  }
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  std::printf("state keys=%s buttons=0x%x locked=0x%x\n", down.empty() ? "-" : down.c_str(),
              mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask),
              static_cast<unsigned>(state.locked_mods));
}

}  // namespace

int main() {
  setlocale(LC_ALL, "");
  if (std::strstr(setlocale(LC_CTYPE, nullptr), "UTF-8") == nullptr) setlocale(LC_CTYPE, "C.UTF-8");
  XSetLocaleModifiers("@im=none");

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "probe: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window win = XCreateSimpleWindow(display, root, 0, 0, DisplayWidth(display, screen),
                                         DisplayHeight(display, screen), 0, 0, 0);
  XSelectInput(display, win,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask);
  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                          win, XNFocusWindow, win, nullptr)
              : nullptr;
  if (ic == nullptr) {
    std::fprintf(stderr, "probe: no input context (locale %s)\n", setlocale(LC_CTYPE, nullptr));
    return 1;
  }
  XMapRaised(display, win);
  for (XEvent ev;;) {
    XNextEvent(display, &ev);
    if (ev.type == MapNotify) break;
  }
  XSetInputFocus(display, win, RevertToParent, CurrentTime);
  // Xlib fetches its keyboard map, and asks to hear of changes to it, only at the first key
  // looked up: a key mapped before that request is never heard of, and its first press reads as
  // nothing. Fetch it now, before any key is sent.
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  (void)XkbKeycodeToKeysym(display, static_cast<KeyCode>(min_code), 0, 0);
  XSync(display, False);
  drain(display, ic);
  std::printf("ready\n");
  std::fflush(stdout);

  bool paused = false;
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    if (poll(fds, paused ? 1 : 2, -1) < 0) continue;
    if (!paused && (fds[1].revents & POLLIN)) drain(display, ic);
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string cmd = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (cmd == "pause") {
          paused = true;
        } else if (cmd == "resume") {
          paused = false;
        } else if (cmd == "state") {
          print_state(display);
          std::fflush(stdout);
        } else if (cmd == "caps on" || cmd == "caps off") {
          XkbLockModifiers(display, XkbUseCoreKbd, LockMask, cmd == "caps on" ? LockMask : 0);
          XSync(display, False);
          std::printf("%s\n", cmd.c_str());
          std::fflush(stdout);
        } else if (cmd == "sync") {
          XSync(display, False);
          drain(display, ic);
          std::printf("synced\n");
          std::fflush(stdout);
        }
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
