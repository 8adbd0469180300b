#include "platform/x11/selection_worker.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "core/utf8.hpp"
#include "platform/x11/latin1.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_error_trap.hpp"
#include "remote/clipboard/png_codec.hpp"

namespace tervol::platform::x11 {
namespace {

// Larger contents are not taken: more than any text or image the exchange sends.
constexpr std::size_t max_read_bytes = 32 * 1024 * 1024;
// XGetWindowProperty reads in 4-byte units; this many per call.
constexpr long property_piece = 1 << 20;
// Limits of the images we take from other clients, as for images from the other side.
constexpr remote::PngLimits image_limits{.max_pixels = 16'000'000};

}  // namespace

std::unique_ptr<SelectionWorker> SelectionWorker::open(const std::string& display_name,
                                                       SelectionTimeouts timeouts) {
  Display* display = open_connection(display_name.empty() ? nullptr : display_name.c_str(), {});
  if (!display) return nullptr;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly,
                    CopyFromParent, CWEventMask, &attributes);
  return std::unique_ptr<SelectionWorker>(new SelectionWorker(display, window, timeouts));
}

SelectionWorker::SelectionWorker(Display* display, XWindowId window, SelectionTimeouts timeouts)
    : display_(display),
      window_(window),
      atoms_(intern_selection_atoms(display)),
      timeouts_(timeouts),
      owner_(display, window, atoms_) {}

SelectionWorker::~SelectionWorker() {
  XDestroyWindow(display_, window_);
  close_connection(display_);
}

int SelectionWorker::connection_fd() const { return ConnectionNumber(display_); }

void SelectionWorker::drain_events() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    owner_.handle(event);
  }
}

std::optional<SelectionWorker::Clock::time_point> SelectionWorker::next_deadline() const {
  return owner_.next_deadline();
}

void SelectionWorker::expire(Clock::time_point now) { owner_.expire(now); }

bool SelectionWorker::has_owner() const {
  return XGetSelectionOwner(display_, atoms_.clipboard) != None;
}

std::optional<SelectionWorker::Asking> SelectionWorker::ask_targets() {
  if (!has_owner()) return std::nullopt;
  Asking asking{Clock::now() + timeouts_.read, Outcome{}, std::nullopt};
  asking.offered = offered_targets(asking.deadline, asking.outcome);
  if (asking.outcome == Outcome::silent) return std::nullopt;
  return asking;
}

std::optional<std::string> SelectionWorker::read_text() {
  drain_events();
  if (const auto* ours = owner_.content()) return ours->text;
  auto asking = ask_targets();
  if (!asking) return std::nullopt;
  const auto& offered = asking->offered;
  const auto deadline = asking->deadline;
  Outcome outcome{};
  std::vector<XAtom> wanted;
  for (XAtom target : {atoms_.utf8_string, atoms_.text_plain_utf8, atoms_.string}) {
    // An owner that refuses TARGETS may still give text when asked for it.
    const bool listed = !offered || std::find(offered->begin(), offered->end(), target) != offered->end();
    if (listed && (offered || target != atoms_.text_plain_utf8)) wanted.push_back(target);
  }
  for (XAtom target : wanted) {
    auto converted = convert(target, deadline, outcome);
    if (outcome == Outcome::silent) return std::nullopt;
    if (!converted) continue;
    // Owners answer with what they have, not always with what was asked.
    if (converted->format != 8) return std::nullopt;
    if (converted->type == atoms_.string) return latin1_to_utf8(converted->data);
    if (converted->type != atoms_.utf8_string && converted->type != atoms_.text_plain_utf8) {
      return std::nullopt;
    }
    if (!core::valid_utf8(converted->data)) return std::nullopt;
    return std::move(converted->data);
  }
  return std::nullopt;
}

std::optional<remote::ClipImage> SelectionWorker::read_image() {
  drain_events();
  if (const auto* ours = owner_.content()) return ours->image;
  auto asking = ask_targets();
  if (!asking) return std::nullopt;
  const auto& offered = asking->offered;
  if (offered && std::find(offered->begin(), offered->end(), atoms_.image_png) == offered->end()) {
    return std::nullopt;
  }
  Outcome outcome{};
  auto converted = convert(atoms_.image_png, asking->deadline, outcome);
  if (!converted || converted->format != 8 || converted->type != atoms_.image_png) return std::nullopt;
  return remote::png_decode_rgba(converted->data, image_limits);
}

bool SelectionWorker::write(OwnedContent content) {
  drain_events();
  auto time = server_time();
  if (!time) return false;
  XSetSelectionOwner(display_, atoms_.clipboard, window_, *time);
  if (XGetSelectionOwner(display_, atoms_.clipboard) != window_) return false;
  owner_.own(std::move(content), *time);
  return true;
}

std::optional<std::vector<XAtom>> SelectionWorker::offered_targets(Clock::time_point deadline,
                                                                   Outcome& outcome) {
  auto converted = convert(atoms_.targets, deadline, outcome);
  if (!converted || converted->format != 32) return std::nullopt;
  // Xlib hands 32-bit items over as longs.
  std::vector<XAtom> targets(converted->data.size() / sizeof(long));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    long atom = 0;
    std::memcpy(&atom, converted->data.data() + i * sizeof(long), sizeof(long));
    targets[i] = static_cast<XAtom>(atom);
  }
  return targets;
}

std::optional<SelectionWorker::Converted> SelectionWorker::convert(XAtom target,
                                                                  Clock::time_point deadline,
                                                                  Outcome& outcome) {
  const XAtom property = atoms_.transfer[next_transfer_++ % atoms_.transfer.size()];
  XDeleteProperty(display_, window_, property);
  XConvertSelection(display_, atoms_.clipboard, target, property, window_, CurrentTime);

  auto step_end = [&] { return std::min(deadline, Clock::now() + timeouts_.step); };
  XEvent event;
  const Match answered = [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == window_ &&
           e.xselection.selection == atoms_.clipboard && e.xselection.target == target &&
           (e.xselection.property == property || e.xselection.property == None);
  };
  outcome = Outcome::silent;
  if (!wait_for(answered, step_end(), event)) return std::nullopt;
  outcome = Outcome::refused;
  if (event.xselection.property == None) return std::nullopt;

  Converted converted;
  if (!take_property(property, converted)) return std::nullopt;
  if (converted.type != atoms_.incr) {
    outcome = Outcome::data;
    return converted;
  }
  // INCR: deleting the announcement (done above) asks for the first chunk; each chunk read and
  // deleted asks for the next; an empty one ends the transfer.
  const Match chunk_ready = [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == window_ &&
           e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
  };
  std::string joined;
  for (;;) {
    if (!wait_for(chunk_ready, step_end(), event)) {
      outcome = Outcome::silent;
      return std::nullopt;
    }
    Converted chunk;
    if (!take_property(property, chunk) || joined.size() + chunk.data.size() > max_read_bytes) {
      return std::nullopt;
    }
    if (chunk.data.empty()) {
      outcome = Outcome::data;
      chunk.data = std::move(joined);
      return chunk;
    }
    joined += chunk.data;
  }
}

bool SelectionWorker::take_property(XAtom property, Converted& out) {
  out = Converted{};
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property, offset, property_piece, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success) {
      return false;
    }
    out.type = type;
    out.format = format;
    // Format 32 comes as longs, 16 as shorts, 8 as bytes.
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) {
      out.data.append(reinterpret_cast<const char*>(data), items * unit);
      XFree(data);
    }
    if (out.data.size() > max_read_bytes) {
      XDeleteProperty(display_, window_, property);
      return false;
    }
    if (after == 0 || items == 0) break;
    offset += static_cast<long>(items * static_cast<unsigned long>(format) / 32);
  }
  XDeleteProperty(display_, window_, property);
  return true;
}

bool SelectionWorker::wait_for(const Match& match, Clock::time_point deadline, XEvent& out) {
  for (;;) {
    while (XPending(display_) > 0) {
      XNextEvent(display_, &out);
      if (match(out)) return true;
      owner_.handle(out);
    }
    auto now = Clock::now();
    if (now >= deadline) return false;
    owner_.expire(now);
    auto until = deadline;
    if (auto transfer = owner_.next_deadline()) until = std::min(until, *transfer);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd fd{connection_fd(), POLLIN, 0};
    (void)poll(&fd, 1, static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000)));
  }
}

std::optional<XTimestamp> SelectionWorker::server_time() {
  // Appending nothing to a property of our own window changes nothing but reports the server's
  // time in the PropertyNotify: ownership must not be taken with CurrentTime.
  XChangeProperty(display_, window_, atoms_.clock, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  const Match stamped = [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == atoms_.clock;
  };
  if (!wait_for(stamped, Clock::now() + timeouts_.step, event)) return std::nullopt;
  return event.xproperty.time;
}

}  // namespace tervol::platform::x11
