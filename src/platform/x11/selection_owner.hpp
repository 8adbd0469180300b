#pragma once
// Our side as the CLIPBOARD owner: the content we put there and the answers to other clients'
// requests for it. Text is offered as UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING
// (ISO 8859-1), an image as image/png, each with TARGETS. A property larger than one chunk goes
// through INCR: the requestor deletes each chunk to ask for the next. A requestor that stops
// asking is dropped after a time-out. Used by the clipboard thread only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/selection_atoms.hpp"
#include "remote/clipboard/clipboard.hpp"

union _XEvent;

namespace tervol::platform::x11 {

struct OwnedContent {
  std::optional<std::string> text;  // valid UTF-8
  std::optional<remote::ClipImage> image;
};

class SelectionOwner {
 public:
  using Clock = std::chrono::steady_clock;

  SelectionOwner(_XDisplay* display, XWindowId window, const SelectionAtoms& atoms);
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Records the content after our window became the owner at server time `since`.
  void own(OwnedContent content, XTimestamp since);
  // Our content while we are the owner as far as the events handled so far tell.
  [[nodiscard]] const OwnedContent* content() const;

  // SelectionRequest, SelectionClear and the requestors' PropertyNotify; other events are
  // ignored.
  void handle(const _XEvent& event);
  // When the oldest unfinished INCR transfer times out, if any.
  [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;
  void expire(Clock::time_point now);

 private:
  struct Outgoing {
    XWindowId requestor;
    XAtom property;
    XAtom type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point deadline;
  };

  void answer(const _XEvent& event);
  // Puts `data` on the requestor's property, whole or by INCR; false when the X server refused.
  bool put(XWindowId requestor, XAtom property, XAtom type, std::shared_ptr<const std::string> data);
  void next_chunk(Outgoing& transfer, bool& finished);
  void stop_watching(XWindowId requestor);
  std::shared_ptr<const std::string> png();

  _XDisplay* display_;
  XWindowId window_;
  SelectionAtoms atoms_;
  std::size_t chunk_bytes_;
  std::optional<OwnedContent> content_;
  XTimestamp since_ = 0;
  std::shared_ptr<const std::string> png_;  // the image as PNG, made at the first request
  std::vector<Outgoing> outgoing_;
};

}  // namespace tervol::platform::x11
