#include "platform/x11/selection_owner.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/x11/latin1.hpp"
#include "platform/x11/x_error_trap.hpp"
#include "remote/clipboard/png_codec.hpp"

namespace tervol::platform::x11 {
namespace {

// The largest property we write at once; anything larger goes through INCR.
constexpr std::size_t max_chunk = 256 * 1024;
// A requestor that has not asked for the next INCR chunk within this time is given up.
constexpr auto incr_timeout = std::chrono::seconds(5);

}  // namespace

SelectionOwner::SelectionOwner(Display* display, XWindowId window, const SelectionAtoms& atoms)
    : display_(display), window_(window), atoms_(atoms) {
  long max_request = XExtendedMaxRequestSize(display);
  if (max_request == 0) max_request = XMaxRequestSize(display);
  // In 4-byte units; leave room for the ChangeProperty request's own fields.
  const auto request_bytes = static_cast<std::size_t>(max_request) * 4;
  chunk_bytes_ = std::min(max_chunk, request_bytes > 1024 ? request_bytes - 1024 : request_bytes / 2);
}

void SelectionOwner::own(OwnedContent content, XTimestamp since) {
  content_ = std::move(content);
  since_ = since;
  png_.reset();
}

const OwnedContent* SelectionOwner::content() const { return content_ ? &*content_ : nullptr; }

void SelectionOwner::handle(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answer(event);
      return;
    case SelectionClear:
      if (event.xselectionclear.window == window_ &&
          event.xselectionclear.selection == atoms_.clipboard) {
        content_.reset();
        png_.reset();
      }
      return;
    case PropertyNotify: {
      const auto& p = event.xproperty;
      if (p.state != PropertyDelete) return;
      for (std::size_t i = 0; i < outgoing_.size(); ++i) {
        if (outgoing_[i].requestor != p.window || outgoing_[i].property != p.atom) continue;
        bool finished = false;
        next_chunk(outgoing_[i], finished);
        if (finished) {
          const XWindowId requestor = outgoing_[i].requestor;
          outgoing_.erase(outgoing_.begin() + static_cast<std::ptrdiff_t>(i));
          stop_watching(requestor);
        }
        return;
      }
      return;
    }
    default:
      return;
  }
}

void SelectionOwner::answer(const XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // Clients from before ICCCM 2 name no property: the target's name is used.
  const Atom property = request.property == None ? request.target : request.property;

  const bool ours = content_ && request.selection == atoms_.clipboard &&
                    (request.time == CurrentTime || request.time >= since_);
  if (ours) {
    bool done = false;
    if (request.target == atoms_.targets) {
      std::vector<long> offered{static_cast<long>(atoms_.targets)};
      if (content_->text) {
        for (Atom a : {atoms_.utf8_string, atoms_.string, atoms_.text, atoms_.text_plain_utf8}) {
          offered.push_back(static_cast<long>(a));
        }
      } else if (content_->image) {
        offered.push_back(static_cast<long>(atoms_.image_png));
      }
      XErrorTrap trap(display_);
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      done = !trap.sync();
    } else if (content_->text && (request.target == atoms_.utf8_string ||
                                  request.target == atoms_.text_plain_utf8 ||
                                  request.target == atoms_.text)) {
      // TEXT lets the owner choose the encoding: ours is UTF-8.
      const Atom type = request.target == atoms_.text ? atoms_.utf8_string : request.target;
      done = put(request.requestor, property, type, std::make_shared<const std::string>(*content_->text));
    } else if (content_->text && request.target == atoms_.string) {
      done = put(request.requestor, property, XA_STRING,
                 std::make_shared<const std::string>(utf8_to_latin1(*content_->text)));
    } else if (content_->image && request.target == atoms_.image_png) {
      if (auto bytes = png()) done = put(request.requestor, property, atoms_.image_png, bytes);
    }
    if (done) reply.property = property;
  }
  XErrorTrap trap(display_);
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  (void)trap.sync();
}

bool SelectionOwner::put(XWindowId requestor, XAtom property, XAtom type,
                         std::shared_ptr<const std::string> data) {
  XErrorTrap trap(display_);
  if (data->size() <= chunk_bytes_) {
    XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    return !trap.sync();
  }
  // INCR: the property announces the size (a lower bound); the transfer starts when the
  // requestor deletes it after reading our SelectionNotify.
  if (requestor != window_) XSelectInput(display_, requestor, PropertyChangeMask);
  const long size = static_cast<long>(data->size());
  XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  if (trap.sync()) {
    stop_watching(requestor);
    return false;
  }
  outgoing_.push_back(Outgoing{requestor, property, type, std::move(data), 0, Clock::now() + incr_timeout});
  return true;
}

void SelectionOwner::next_chunk(Outgoing& transfer, bool& finished) {
  // After the last chunk, an empty property ends the transfer.
  const std::size_t n = std::min(chunk_bytes_, transfer.data->size() - transfer.offset);
  XErrorTrap trap(display_);
  XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                  static_cast<int>(n));
  const bool failed = trap.sync().has_value();
  finished = n == 0 || failed;
  transfer.offset += n;
  transfer.deadline = Clock::now() + incr_timeout;
}

void SelectionOwner::stop_watching(XWindowId requestor) {
  const bool still_used = std::any_of(outgoing_.begin(), outgoing_.end(),
                                      [requestor](const Outgoing& o) { return o.requestor == requestor; });
  // Our own window keeps the mask that our own transfers need.
  if (still_used || requestor == window_) return;
  XErrorTrap trap(display_);
  XSelectInput(display_, requestor, NoEventMask);
  (void)trap.sync();
}

std::optional<SelectionOwner::Clock::time_point> SelectionOwner::next_deadline() const {
  std::optional<Clock::time_point> first;
  for (const auto& o : outgoing_) {
    if (!first || o.deadline < *first) first = o.deadline;
  }
  return first;
}

void SelectionOwner::expire(Clock::time_point now) {
  std::vector<XWindowId> dropped;
  std::erase_if(outgoing_, [&](const Outgoing& o) {
    if (o.deadline > now) return false;
    dropped.push_back(o.requestor);
    return true;
  });
  for (XWindowId requestor : dropped) stop_watching(requestor);
}

std::shared_ptr<const std::string> SelectionOwner::png() {
  if (!png_ && content_ && content_->image) {
    // Handed over inside this computer: speed matters more than size.
    if (auto bytes = remote::png_encode_rgba(*content_->image, remote::PngEffort::fast)) {
      png_ = std::make_shared<const std::string>(std::move(*bytes));
    }
  }
  return png_;
}

}  // namespace tervol::platform::x11
