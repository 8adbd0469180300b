#include "remote/files/file_names.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "core/parse.hpp"
#include "core/utf8.hpp"

namespace tervol::remote {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_reserved(char32_t c) {
  constexpr std::u32string_view reserved = U"<>:\"/\\|?*";
  return reserved.find(c) != std::u32string_view::npos;
}

// Control characters and the nine characters Windows refuses become "_".
std::string replace_reserved_chars(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const char32_t c = core::next_code_point(utf8, pos);
    if (is_control(c) || is_reserved(c)) {
      out += '_';
    } else {
      out.append(utf8.substr(start, pos - start));
    }
  }
  return out;
}

bool is_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  for (auto& ch : base) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' &&
         base[3] <= '9';
}

// The length of the longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t cut_at_boundary(std::string_view utf8, std::size_t limit) {
  std::size_t cut = std::min(limit, utf8.size());
  while (cut > 0 && cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Cuts a name longer than 180 bytes to 180, keeping an extension of up to 16 bytes.
std::string shorten(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string::npos && dot != 0 && name.size() - dot <= 16) {
    extension = std::string_view(name).substr(dot);
  }
  const std::size_t cut = cut_at_boundary(name, max_file_name_bytes - extension.size());
  return name.substr(0, cut) + std::string(extension);
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The XDG download folder from user-dirs.dirs: `XDG_DOWNLOAD_DIR="$HOME/…"` or an absolute
// path. A value that names the home folder itself means the folder is switched off.
std::optional<fs::path> xdg_download_dir(const DownloadsLookup& lookup) {
  if (lookup.config_home.empty()) return std::nullopt;
  std::ifstream in(lookup.config_home / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    const std::size_t end = value.find('"');
    if (end == std::string::npos) continue;
    value.resize(end);
    fs::path path;
    if (value.starts_with("$HOME")) {
      if (lookup.home.empty()) continue;
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      if (rest.empty()) {
        found.reset();
        continue;
      }
      path = lookup.home / rest;
    } else if (value.starts_with("/")) {
      path = value;
    } else {
      continue;
    }
    found = path.lexically_normal();
  }
  if (found && !lookup.home.empty() && *found == lookup.home.lexically_normal()) return std::nullopt;
  return found;
}

// Removes trailing dots and white space of any kind, repeatedly, so that the name never ends in
// one (a dot can hide a blank behind it and the other way round). `name` starts with no white
// space.
void trim_end(std::string& name) {
  while (!name.empty()) {
    if (name.back() == '.' || name.back() == ' ') {
      name.pop_back();
      continue;
    }
    const std::size_t kept = core::trim_white(name).size();
    if (kept == name.size()) return;
    name.resize(kept);
  }
}

// The last steps on a name without folders, reserved characters or leading white space. A name
// that has to be cut is finished once more: the cut can land right after a blank or a dot, or
// leave a bare device name. That second pass never cuts again (the name is at most 180 bytes,
// and one that trimming turned into a device name is a few bytes long), so the result is
// what sanitising it again gives.
std::string finish_name(std::string name) {
  trim_end(name);
  if (name.empty()) return "archivo";
  if (is_device_name(name)) name.insert(0, "_");
  if (name.size() <= max_file_name_bytes) return name;
  return finish_name(shorten(name));
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  const std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  const std::string name = replace_reserved_chars(core::decode_utf8_lossy(text));
  return finish_name(std::string(core::trim_white(name)));
}

fs::path unique_destination(const fs::path& folder, const std::string& name) {
  fs::path first = folder / name;
  if (!exists_no_follow(first)) return first;
  const std::size_t dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? name.substr(0, dot) : name;
  const std::string extension = split ? name.substr(dot) : std::string();
  for (std::uint64_t k = 1;; ++k) {
    fs::path candidate = folder / (stem + " (" + std::to_string(k) + ")" + extension);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

std::uint64_t max_file_bytes_from(const std::optional<std::string>& value) {
  if (!value) return default_max_file_bytes;
  const auto mib = core::parse_unsigned(*value, std::numeric_limits<std::uint64_t>::max());
  if (!mib) return default_max_file_bytes;
  if (*mib > std::numeric_limits<std::uint64_t>::max() / bytes_per_mib) return std::numeric_limits<std::uint64_t>::max();
  return *mib * bytes_per_mib;
}

fs::path downloads_dir(const DownloadsLookup& lookup) {
  if (lookup.tervol_downloads && !lookup.tervol_downloads->empty()) return *lookup.tervol_downloads;
  if (auto xdg = xdg_download_dir(lookup)) return *xdg / "Tervol Link";
  if (lookup.home.empty()) return {};
  if (is_folder(lookup.home / "Downloads")) return lookup.home / "Downloads" / "Tervol Link";
  return lookup.home / "Tervol Link";
}

}  // namespace tervol::remote
