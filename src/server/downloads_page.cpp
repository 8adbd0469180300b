#include "server/downloads_page.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/resources.hpp"
#include "core/utf8.hpp"
#include "core/version.hpp"

namespace tervol::server {

namespace {

struct PlatformRow {
  Platform platform;
  std::string_view key;
  std::string_view label;
  std::string_view file;
  std::string_view note;
};

constexpr std::array<PlatformRow, 3> platform_table{{
    {Platform::windows, "windows", "Windows", "tervol-link.exe",
     "Windows 10 y 11 de 64 bits. Descarga y abre <b>tervol-link.exe</b>: no hay que instalar nada. Si Windows "
     "avisa de que la aplicación no es conocida: «Más información» y «Ejecutar de todas formas»."},
    {Platform::macos, "macos", "macOS", "tervol-link-macos-universal.dmg",
     "Apple Silicon e Intel. Abre el .dmg y arrastra <b>Tervol Link</b> a Aplicaciones. La primera vez, clic "
     "derecho sobre la app y «Abrir» (no está firmada por Apple). Para compartir la pantalla, concede «Grabación "
     "de pantalla» y «Accesibilidad»."},
    {Platform::linux_pc, "linux", "Linux", "tervol-link-linux-x64.tar.gz",
     "PC de 64 bits (x86-64). Descomprime con <code>tar xzf tervol-link-linux-x64.tar.gz</code> y ejecuta "
     "<b>tervol-link/iniciar-tervol-link</b>."},
}};

constexpr std::string_view mobile_notice =
    "<p class=\"aviso\">Tervol Link aún no tiene aplicación para móvil o tableta: descárgalo desde un "
    "ordenador.</p>";

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The first value of a header when it is printable ASCII or tab; else nothing.
std::optional<std::string_view> first_visible(const Headers& headers, std::string_view name) {
  auto values = header_values(headers, name);
  if (values.empty() || !is_visible_header_text(values.front())) return std::nullopt;
  return values.front();
}

// Trimmed, cut before the first ",", trimmed again (forwarded headers may list several hops).
std::string_view first_item(std::string_view value) {
  value = trim_blanks(value);
  return trim_blanks(value.substr(0, value.find(',')));
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// Opens a regular file for reading without ever blocking on a FIFO or device; -1 otherwise.
int open_regular(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> read_small_file(const std::string& path) {
  struct stat st {};
  int fd = open_regular(path, st);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buf[4096];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    contents.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contents;
}

std::string join_path(std::string_view dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

std::string card(const PlatformRow& row, const std::string& dir, bool mine) {
  std::string download;
  struct stat st {};
  if (::stat(join_path(dir, row.file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    download = "<a class=\"boton";
    download += mine ? "" : " secundario";
    download += "\" href=\"/descargas/";
    download += row.file;
    download += "\" download>Descargar para ";
    download += row.label;
    download += "</a><div class=\"meta\">";
    download += row.file;
    download += " · ";
    download += size_text(static_cast<std::uint64_t>(st.st_size));
    download += date_text(st.st_mtim.tv_sec);
    download += "</div>";
  } else {
    download = "<div class=\"pendiente\">Todavía no disponible</div>";
  }
  std::string side;
  if (auto contents = read_small_file(join_path(dir, ".info-" + std::string(row.key)))) {
    if (auto line = side_line(*contents)) side = "<div class=\"meta\">" + *line + "</div>";
  }
  std::string out = "<section class=\"tarjeta";
  out += mine ? " tuya" : "";
  out += "\"><h2>";
  out += row.label;
  out += mine ? " <span class=\"chip\">tu sistema</span>" : "";
  out += "</h2>";
  out += download;
  out += side;
  out += "<p class=\"nota\">";
  out += row.note;
  out += "</p></section>";
  return out;
}

// Fills {{name}} placeholders in one pass, so inserted text is never scanned again.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto open = tmpl.find("{{", pos);
    if (open == tmpl.npos) break;
    auto close = tmpl.find("}}", open);
    if (close == tmpl.npos) break;
    out.append(tmpl.substr(pos, open - pos));
    auto name = tmpl.substr(open + 2, close - open - 2);
    for (const auto& [key, value] : values) {
      if (key == name) out.append(value);
    }
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

// The body template keeps one part per line for reading; the page has no breaks between parts.
std::string body_template() {
  std::string text(core::find_resource("web/downloads.html").value_or(""));
  std::erase(text, '\n');
  return text;
}

std::string style_sheet() {
  std::string css(core::find_resource("web/page.css").value_or(""));
  while (!css.empty() && css.back() == '\n') css.pop_back();
  return css;
}

}  // namespace

std::string_view mime_for_file(std::string_view name) {
  if (name.size() < 4) return "application/octet-stream";
  if (name.ends_with(".exe")) return "application/vnd.microsoft.portable-executable";
  if (name.ends_with(".zip")) return "application/zip";
  if (name.ends_with(".dmg")) return "application/x-apple-diskimage";
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return "application/gzip";
  return "application/octet-stream";
}

std::string web_escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_web_page(std::string_view title, std::string_view body) {
  static const std::string css = style_sheet();
  std::string page =
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\">\n<title>";
  page += title;
  page += "</title><style>";
  page += css;
  page += "</style></head><body><main>";
  page += body;
  page += "</main></body></html>";
  return page;
}

Platform visitor_platform(const Headers& headers) {
  std::string_view ua = first_visible(headers, "User-Agent").value_or("");
  auto has = [ua](std::string_view word) { return ua.find(word) != ua.npos; };
  if (has("iPhone") || has("iPad") || has("Android")) return Platform::movil;
  if (has("Windows")) return Platform::windows;
  if (has("Macintosh") || has("Mac OS X")) return Platform::macos;
  if (has("Linux") || has("X11")) return Platform::linux_pc;
  return Platform::none;
}

std::string signalling_address(const Headers& headers) {
  std::string_view host;
  if (auto forwarded = first_visible(headers, "X-Forwarded-Host")) host = first_item(*forwarded);
  if (host.empty()) host = trim_blanks(first_visible(headers, "Host").value_or(""));
  if (!valid_host(host)) return "wss://tu-servidor/ws";
  auto proto = first_visible(headers, "X-Forwarded-Proto");
  std::string_view scheme = proto && iequals_ascii(first_item(*proto), "https") ? "wss" : "ws";
  return std::string(scheme) + "://" + std::string(host) + "/ws";
}

std::string size_text(std::uint64_t bytes) {
  if (bytes <= 1048575) return std::to_string((bytes + 1023) / 1024) + " KB";
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / 1048576.0);
  std::string text = number;
  for (auto& c : text) {
    if (c == '.') c = ',';
  }
  return text + " MB";
}

std::string date_text(std::int64_t mtime_secs) {
  if (mtime_secs < 0) return {};
  std::time_t t = static_cast<std::time_t>(mtime_secs);
  std::tm tm {};
  if (::gmtime_r(&t, &tm) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof text, " · %02d/%02d/%lld", tm.tm_mday, tm.tm_mon + 1,
                static_cast<long long>(tm.tm_year) + 1900);
  return text;
}

std::optional<std::string> side_line(std::string_view contents) {
  if (!core::valid_utf8(contents)) return std::nullopt;
  auto line = contents.substr(0, contents.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = core::trim_white(line);
  if (line.empty()) return std::nullopt;
  return web_escape_html(line);
}

std::string downloads_page(const Headers& headers, const std::string& dir) {
  static const std::string tmpl = body_template();
  Platform visitor = visitor_platform(headers);

  std::string cards;
  for (const auto& row : platform_table) {
    if (row.platform == visitor) cards += card(row, dir, true);
  }
  for (const auto& row : platform_table) {
    if (row.platform != visitor) cards += card(row, dir, false);
  }
  std::string address = web_escape_html(signalling_address(headers));
  std::string body = fill_template(tmpl, {{"aviso", visitor == Platform::movil ? mobile_notice : ""},
                                          {"tarjetas", cards},
                                          {"direccion", address},
                                          {"version", core::version}});
  return render_web_page("Descargar Tervol Link", body);
}

}  // namespace tervol::server
