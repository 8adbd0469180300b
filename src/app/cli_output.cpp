#include "app/cli_output.hpp"

#include <cstdio>
#include <limits>

#include "core/console.hpp"
#include "core/crypto.hpp"
#include "core/overloaded.hpp"
#include "core/utf8.hpp"

namespace tervol::app {
namespace {

using core::Overloaded;

using core::escape_control;

// Signed 64-bit decimal: an optional sign, one or more digits, nothing else, in range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude of the most negative value is one more than the largest positive one.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::string> host_event_text(const session::HostEvent& event) {
  return std::visit(Overloaded{
                        [](const session::host_event::Id& e) -> std::optional<std::string> {
                          return "\n  ID:          " + escape_control(e.id);
                        },
                        [](const session::host_event::Password& e) -> std::optional<std::string> {
                          return "  Contraseña:  " + escape_control(e.password) +
                                 "\n\nEsperando conexión...";
                        },
                        [](const session::host_event::Status& e) -> std::optional<std::string> {
                          return "[host] " + escape_control(e.text);
                        },
                        [](const session::host_event::ClientConnected&) -> std::optional<std::string> {
                          return "[host] cliente conectado";
                        },
                        [](const session::host_event::Route& e) -> std::optional<std::string> {
                          return "[host] ruta de la conexión: " + escape_control(e.route);
                        },
                        [](const session::host_event::ClientDisconnected&) -> std::optional<std::string> {
                          return "[host] cliente desconectado";
                        },
                        // The video sender has printed it on standard error already.
                        [](const session::host_event::CaptureFailed&) -> std::optional<std::string> {
                          return std::nullopt;
                        },
                    },
                    event);
}

std::optional<std::string> connect_event_text(const session::ConnectEvent& event) {
  return std::visit(Overloaded{
                        [](const session::connect_event::Screens& e) -> std::optional<std::string> {
                          if (e.screens.size() < 2) return std::nullopt;
                          const std::string shown = e.selected
                                                        ? "la " + std::to_string(*e.selected + 1)
                                                        : std::string("todas");
                          return "[estado] el equipo remoto tiene " +
                                 std::to_string(e.screens.size()) + " pantallas; se ve " + shown;
                        },
                        [](const session::connect_event::Status& e) -> std::optional<std::string> {
                          return "[estado] " + escape_control(e.text);
                        },
                        [](const session::connect_event::Connected&) -> std::optional<std::string> {
                          return "[estado] conectado";
                        },
                        [](const session::connect_event::Route& e) -> std::optional<std::string> {
                          return "[estado] ruta: " + escape_control(e.route);
                        },
                        [](const session::connect_event::Disconnected&) -> std::optional<std::string> {
                          return "[estado] desconectado";
                        },
                    },
                    event);
}

std::optional<std::string> video_stats_line(std::uint64_t frames, std::uint64_t bytes) {
  if (frames == 0) return std::nullopt;
  char fps[64];
  std::snprintf(fps, sizeof fps, "%.1f", static_cast<double>(frames) / 5.0);
  return std::string("[video] ") + fps + " fps · " + std::to_string(bytes / 5120) + " KB/s";
}

ScreenChoiceFromEnv parse_screen_env(std::optional<std::string_view> value) {
  if (!value) return {};
  // Lower-casing by the Unicode mapping only matters here for "all" and "todas", and no
  // character outside ASCII lower-cases to one of their letters, nor to a digit or a sign, so
  // ASCII lower-casing gives the same answers.
  std::string text(core::trim_white(*value));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "all" || text == "todas") return {-1, false};
  if (auto n = parse_signed(text); n && *n >= 1) return {*n - 1, false};
  return {std::nullopt, true};
}

std::string new_view_token() {
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (int i = 0; i < 32; ++i) {
    std::uint8_t bytes[4];
    core::random_fill(bytes);
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | bytes[3];
    token.push_back(digits[value >> 28]);
  }
  return token;
}

std::string viewer_line(std::string_view address, std::string_view token) {
  return "[visor] abre http://" + std::string(address) + "/?t=" + std::string(token) +
         " en el navegador (ver y controlar la pantalla remota)";
}

}  // namespace tervol::app
