#pragma once
// The host's side of the "input" channel: parsing and injecting each message, the per-channel
// injector slot, and the console lines for injection failures. In the program every step for a
// slot runs on that channel's input thread (remote/input/input_worker.hpp), in arrival order.
//
// Locking: the slot's mutex serialises creation, injection and release; a message is injected
// entirely while it is held. The rectangle callback of handle_input_message runs under it, so the
// order is always the slot first, then the screen selection's mutex. The failure log's mutex is
// always the innermost lock.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "remote/input/injector.hpp"
#include "remote/input/input_backend.hpp"
#include "remote/screen_rect.hpp"

namespace tervol::remote {

inline constexpr std::size_t max_events_per_message = 500;
inline constexpr std::size_t max_reported_failures = 200;

// Console lines of remote control. One per process (process()); tests make their own with a
// capturing sink.
class ControlLog {
 public:
  explicit ControlLog(LineSink sink);

  // Prints `text` unless it was printed before; after max_reported_failures distinct texts,
  // prints nothing more.
  void failure_once(const std::string& text);
  // True for the first key event this log sees, false ever after (from any thread).
  bool claim_first_key();
  // A line printed as is.
  void print(std::string_view line) const;

  static ControlLog& process();

 private:
  LineSink sink_;
  std::mutex mutex_;
  std::set<std::string> reported_;
  std::atomic<bool> first_key_pending_{true};
};

// The Injector's debug sink: standard error with `debug` (TERVOL_DEBUG), none otherwise.
[[nodiscard]] LineSink key_debug_sink(bool debug);

// Parses one message (a JSON array of input events) and injects its first 500 events in order,
// as one batch: what the backend refuses of its queued requests is reported after the last one.
// With `rect`, positions map onto that desktop rectangle; without, onto the primary monitor.
void apply_input_message(Injector& injector, std::string_view text,
                         const std::optional<ScreenRect>& rect,
                         ControlLog& log = ControlLog::process());

// One per "input" channel: empty until the injector exists, and again after it is released.
struct InjectorSlot {
  std::mutex mutex;
  std::unique_ptr<Injector> injector;
};

using BackendFactory = std::function<core::Result<std::unique_ptr<InputBackend>>()>;

// Blocking: builds the injector (with `debug` as in Injector) and puts it in the slot, replacing
// any earlier one. When the backend cannot be made, prints "[!] control remoto no disponible: …"
// and leaves the slot as it was.
void create_injector(InjectorSlot& slot, const BackendFactory& make_backend, LineSink debug = {},
                     ControlLog& log = ControlLog::process());

// One message received on "input" (text or binary). Dropped when it is not UTF-8 or the slot is
// empty. While `control_allowed` is on, injects it onto `input_rect()` (called with the slot
// locked); while off, releases whatever the controller holds instead.
void handle_input_message(InjectorSlot& slot, std::string_view bytes,
                          const std::atomic<bool>& control_allowed,
                          const std::function<std::optional<ScreenRect>()>& input_rect,
                          ControlLog& log = ControlLog::process());

// Takes the injector out of the slot, releases every key and button it holds and drops it. An
// empty slot is left alone, so the channel's close and the session's end may both call it.
void release_injector(InjectorSlot& slot);

}  // namespace tervol::remote
