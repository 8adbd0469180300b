#include "remote/input/control.hpp"

#include <algorithm>
#include <variant>

#include "core/console.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "remote/input/input_event.hpp"

namespace tervol::remote {
namespace {

constexpr std::size_t invalid_message_preview_chars = 80;

// The first `n` characters of UTF-8 text (a character starts at every byte that is not a
// continuation byte).
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n) {
      return text.substr(0, i);
    }
  }
  return text;
}

// Typed characters reach the console only with TERVOL_DEBUG; key names such as "Enter" always.
bool may_show_key(std::string_view name, bool debug) {
  return debug || !single_character(name).has_value();
}

std::string key_description(std::string_view name, bool debug) {
  if (!may_show_key(name, debug)) return "una tecla";
  return "la tecla «" + std::string(name) + "»";
}

std::string_view request_description(QueuedRequest request) {
  switch (request) {
    case QueuedRequest::pointer_move: return "el movimiento del ratón";
    case QueuedRequest::button: return "un botón del ratón";
    case QueuedRequest::wheel: return "la rueda";
  }
  return "la rueda";
}

void report_failure(ControlLog& log, std::string_view what, const core::Error& error) {
  log.failure_once(core::escape_control("[control] no se pudo inyectar " + std::string(what) + ": " +
                                        error.text()));
}

// Key names and message text come from the peer: every line that may hold them is printed with
// control characters escaped, so a peer cannot forge console lines.
void announce_first_key(ControlLog& log, std::string_view name, bool debug) {
  if (!log.claim_first_key()) return;
  std::string line = "[control] llegan pulsaciones de teclado del cliente";
  if (may_show_key(name, debug)) line += " (primera: «" + std::string(name) + "»)";
  log.print(core::escape_control(line));
}

}  // namespace

ControlLog::ControlLog(LineSink sink) : sink_(std::move(sink)) {}

void ControlLog::failure_once(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (reported_.size() >= max_reported_failures) return;
  if (reported_.insert(text).second) print(text);
}

bool ControlLog::claim_first_key() { return first_key_pending_.exchange(false); }

void ControlLog::print(std::string_view line) const {
  if (sink_) sink_(line);
}

ControlLog& ControlLog::process() {
  static ControlLog log([](std::string_view line) { core::print_err(line); });
  return log;
}

LineSink key_debug_sink(bool debug) {
  if (!debug) return {};
  return [](std::string_view line) { core::print_err(line); };
}

void apply_input_message(Injector& injector, std::string_view text,
                         const std::optional<ScreenRect>& rect, ControlLog& log) {
  auto message = core::parse_json(text);
  if (!message || !message->is_array()) {
    log.failure_once(core::escape_control("[control] mensaje de control no válido: " +
                                          std::string(first_chars(text, invalid_message_preview_chars))));
    return;
  }
  const bool debug = injector.debug();
  const std::size_t count = std::min(message->size(), max_events_per_message);
  for (std::size_t i = 0; i < count; ++i) {
    auto event = parse_input_event((*message)[i]);
    if (!event) continue;
    std::string what;
    core::Status status = std::visit(
        [&](const auto& e) -> core::Status {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, PointerMove>) {
            what = request_description(QueuedRequest::pointer_move);
            if (rect) {
              auto [x, y] = map_to_rect(e.x, e.y, *rect);
              return injector.move_absolute(x, y);
            }
            return injector.move_normalized(std::clamp(e.x, 0.0, 1.0), std::clamp(e.y, 0.0, 1.0));
          } else if constexpr (std::is_same_v<E, ButtonEvent>) {
            what = request_description(QueuedRequest::button);
            return injector.press_button(e.button, e.down);
          } else if constexpr (std::is_same_v<E, WheelEvent>) {
            what = request_description(QueuedRequest::wheel);
            return injector.scroll_wheel(e.dx, e.dy);
          } else {
            announce_first_key(log, e.name, debug);
            what = key_description(e.name, debug);
            return injector.press_key(e.name, e.down);
          }
        },
        *event);
    if (!status) report_failure(log, what, status.error());
  }
  if (auto late = injector.end_batch()) {
    report_failure(log, request_description(late->request), late->error);
  }
}

void create_injector(InjectorSlot& slot, const BackendFactory& make_backend, LineSink debug,
                     ControlLog& log) {
  auto backend = make_backend();
  if (!backend) {
    log.print("[!] control remoto no disponible: " + backend.error().text());
    return;
  }
  auto injector = std::make_unique<Injector>(std::move(backend).value(), std::move(debug));
  std::unique_ptr<Injector> old;
  {
    std::lock_guard lock(slot.mutex);
    old = std::exchange(slot.injector, std::move(injector));
  }
  // A replaced injector (the channel opened twice) would otherwise leave its keys down.
  if (old) old->release_all();
}

void handle_input_message(InjectorSlot& slot, std::string_view bytes,
                          const std::atomic<bool>& control_allowed,
                          const std::function<std::optional<ScreenRect>()>& input_rect,
                          ControlLog& log) {
  std::lock_guard lock(slot.mutex);
  if (!slot.injector || !core::valid_utf8(bytes)) return;
  if (control_allowed.load()) {
    apply_input_message(*slot.injector, bytes, input_rect ? input_rect() : std::nullopt, log);
  } else {
    slot.injector->release_all();
  }
}

void release_injector(InjectorSlot& slot) {
  std::lock_guard lock(slot.mutex);
  auto injector = std::exchange(slot.injector, nullptr);
  if (injector) injector->release_all();
}

}  // namespace tervol::remote
