#pragma once
// One connection to the X server with a hidden window of its own, through which the clipboard
// thread reads the CLIPBOARD selection and owns it. Reading asks for TARGETS, then for the best
// target offered, follows INCR transfers and checks the type that comes back; every step of a
// read waits a bounded time, and an owner that does not answer in time counts as an empty
// clipboard. While our window owns the selection, reads give our own copy without asking the X
// server. Used by one thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/selection_atoms.hpp"
#include "platform/x11/selection_owner.hpp"
#include "remote/clipboard/clipboard.hpp"

union _XEvent;

namespace tervol::platform::x11 {

struct SelectionTimeouts {
  // For the owner's answer to one request, and for each next chunk of an INCR transfer.
  std::chrono::milliseconds step{1000};
  // For a whole read, however many chunks it takes.
  std::chrono::milliseconds read{10000};
};

class SelectionWorker {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing when the display cannot be opened (nullptr-like empty name: $DISPLAY).
  [[nodiscard]] static std::unique_ptr<SelectionWorker> open(const std::string& display_name,
                                                             SelectionTimeouts timeouts);
  ~SelectionWorker();
  SelectionWorker(const SelectionWorker&) = delete;
  SelectionWorker& operator=(const SelectionWorker&) = delete;

  // The connection's descriptor, readable when events may be waiting.
  [[nodiscard]] int connection_fd() const;
  // Handles every event that has arrived (requests for our content, INCR steps).
  void drain_events();
  [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;
  void expire(Clock::time_point now);

  [[nodiscard]] std::optional<std::string> read_text();
  [[nodiscard]] std::optional<remote::ClipImage> read_image();
  // Makes our window the owner with this content; false when the X server did not let it.
  bool write(OwnedContent content);

 private:
  struct Converted {
    XAtom type = 0;
    int format = 0;
    std::string data;
  };
  enum class Outcome { data, refused, silent };
  using Match = std::function<bool(const _XEvent&)>;

  SelectionWorker(_XDisplay* display, XWindowId window, SelectionTimeouts timeouts);

  // A read under way: its deadline and the owner's offered targets (nothing when it refused
  // TARGETS).
  struct Asking {
    Clock::time_point deadline;
    Outcome outcome;
    std::optional<std::vector<XAtom>> offered;
  };

  // Nothing when nobody owns the selection or the owner did not answer TARGETS in time.
  std::optional<Asking> ask_targets();
  // The owner's offered targets: nothing when it refused TARGETS or did not answer (`outcome`).
  std::optional<std::vector<XAtom>> offered_targets(Clock::time_point deadline, Outcome& outcome);
  std::optional<Converted> convert(XAtom target, Clock::time_point deadline, Outcome& outcome);
  // Reads and deletes a property of our window; false when it is larger than the read limit.
  bool take_property(XAtom property, Converted& out);
  // Waits for the first event that `match` accepts, handling every other one; false at the
  // deadline.
  bool wait_for(const Match& match, Clock::time_point deadline, _XEvent& out);
  std::optional<XTimestamp> server_time();
  [[nodiscard]] bool has_owner() const;

  _XDisplay* display_;
  XWindowId window_;
  SelectionAtoms atoms_;
  SelectionTimeouts timeouts_;
  SelectionOwner owner_;
  std::size_t next_transfer_ = 0;
};

}  // namespace tervol::platform::x11
