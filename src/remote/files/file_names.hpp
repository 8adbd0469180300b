#pragma once
// Names, folders and the size limit of file transfer: plain functions without state over the
// settings a front end reads once, at its start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tervol::remote {

inline constexpr std::uint64_t bytes_per_mib = 1'048'576;
// The limit when TERVOL_MAX_FILE_MB is unset or unreadable: 4096 MiB.
inline constexpr std::uint64_t default_max_file_bytes = 4096 * bytes_per_mib;
// The longest name we store or announce, in UTF-8 bytes.
inline constexpr std::size_t max_file_name_bytes = 180;

// A file name that is safe in any folder: no folder part, no control or reserved characters, no
// trailing dots or blanks, no device name, at most 180 bytes; "archivo" when nothing is left.
[[nodiscard]] std::string sanitize_file_name(std::string_view text);

// `folder`/`name` when nothing exists there, else the first free "stem (k).ext". A path that
// cannot be examined counts as free (the final rename never replaces anything anyway).
[[nodiscard]] std::filesystem::path unique_destination(const std::filesystem::path& folder,
                                                       const std::string& name);

// The size limit from a TERVOL_MAX_FILE_MB value (nothing: unset or not valid UTF-8). A count
// of MiB whose bytes do not fit in 64 bits saturates.
[[nodiscard]] std::uint64_t max_file_bytes_from(const std::optional<std::string>& value);

// What decides the download folder, read from the environment and the passwd entry.
struct DownloadsLookup {
  std::optional<std::string> tervol_downloads;  // TERVOL_DOWNLOADS
  std::filesystem::path home;                   // empty: not known
  std::filesystem::path config_home;            // where user-dirs.dirs lives
};
// TERVOL_DOWNLOADS when set and not empty; else "Tervol Link" inside the XDG download folder,
// inside ~/Downloads when that is a folder, or inside the home folder. Empty when there is no
// home folder at all (never a shared temporary folder).
[[nodiscard]] std::filesystem::path downloads_dir(const DownloadsLookup& lookup);

// What a front end reads for its file transfers.
struct FileSettings {
  std::uint64_t max_bytes = default_max_file_bytes;  // from TERVOL_MAX_FILE_MB
  DownloadsLookup downloads;                         // none known: no download folder
};

}  // namespace tervol::remote
