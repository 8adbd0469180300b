// File names, free destinations, the size limit and the download folder.

#include "remote/files/file_names.hpp"

#include <gtest/gtest.h>

#include "file_channel_support.hpp"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tervol::remote {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FileNames, Sanitize) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::string long_extension = "." + repeat("x", 20);
  const Row rows[] = {
      // Folders and traversal.
      {"../../datos/system.ini", "system.ini"},
      {"..\\..\\datos\\system.ini", "system.ini"},
      {"carpeta/", "archivo"},
      {"/etc/passwd", "passwd"},
      {"..", "archivo"},
      {"", "archivo"},
      {" . . ", "archivo"},
      // Blanks and trailing dots.
      {"  informe final .pdf. .", "informe final .pdf"},
      {"\u00a0nota.txt\u3000", "nota.txt"},
      // Reserved characters and control characters.
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"x<y>\"z|w", "x_y__z_w"},
      {std::string("a\x01") + "b\x7f" + "c\u0085.txt", "a_b_c_.txt"},
      {"dañado\xff.txt", "dañado\uFFFD.txt"},
      // Device names.
      {"aux", "_aux"},
      {"con.txt", "_con.txt"},
      {"Lpt0.log", "_Lpt0.log"},
      {"COM9", "_COM9"},
      {"COM10", "COM10"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"console", "console"},
      // Lengths in bytes, extensions kept when short.
      {repeat("a", 300) + ".txt", repeat("a", 176) + ".txt"},
      {repeat("é", 300), repeat("é", 90)},
      {repeat("b", 200 - long_extension.size()) + long_extension, repeat("b", 179)},
      {repeat("a", 180), repeat("a", 180)},
      {"." + repeat("h", 200), "." + repeat("h", 179)},
      {repeat("é", 100) + ".txt", repeat("é", 88) + ".txt"},
      {"Informe 2024 – ñandú.pdf", "Informe 2024 – ñandú.pdf"},
  };
  for (const auto& row : rows) {
    const std::string got = sanitize_file_name(row.in);
    EXPECT_EQ(got, row.out) << row.in;
    EXPECT_LE(got.size(), max_file_name_bytes) << row.in;
  }
}

// Where the cut at 180 bytes lands decides what the name ends in: it must never be a blank, a
// dot or a bare device name, or sanitising the result again gives another name.
TEST(FileNames, SanitizeTrimsAfterTheCut) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {repeat("a", 179) + " bbbb", repeat("a", 179)},
      {repeat("a", 179) + ".bbbb" + repeat("c", 20), repeat("a", 179)},
      {repeat("a", 178) + " ." + repeat("c", 20), repeat("a", 178)},
      {repeat("a", 178) + "\u00a0" + "bbbb", repeat("a", 178)},
      {repeat("a", 177) + "\u3000" + "bbbb", repeat("a", 177)},
      {repeat("a", 170) + repeat(" ", 20) + ".txt", repeat("a", 170) + repeat(" ", 6) + ".txt"},
      {"AUX" + repeat(" ", 200) + "x", "_AUX"},
      {"com1" + repeat(".", 200) + repeat("x", 20), "_com1"},
      {"." + repeat(" ", 200) + "x", "archivo"},
      {repeat(". ", 100) + repeat("x", 20), "archivo"},
      // Trailing blanks of any kind and dots, in any order.
      {"nota\u00a0.", "nota"},
      {"nota.\u2003. ", "nota"},
  };
  for (const auto& row : rows) {
    const std::string got = sanitize_file_name(row.in);
    EXPECT_EQ(got, row.out) << row.in;
    EXPECT_EQ(sanitize_file_name(got), got) << row.in;
  }
}

// Generated names built from the pieces that matter (blanks of several kinds, dots, reserved and
// control characters, multi-byte letters, device names, folder separators) at lengths around the
// cut: the result is always short, non-empty and what sanitising it again gives.
TEST(FileNames, SanitizeIsAFixedPoint) {
  const std::vector<std::string> pieces = {
      "a", "Z", "0", " ", ".", "..", "\u00a0", "\u3000", "\u2028", "\t", "\n", "\x7f", "é", "ñandú", "\u4e2d",
      "\U0001F600", ":", "*", "/", "\\", "CON", "aux", "LPT1", "com9", ".txt", ".tar.gz", "\xff", "\xe2\x82",
      "\xc3"};
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    const std::size_t target = 150 + next() % 80;  // around the 180-byte cut
    for (int count = 0; count < 400 && name.size() < (round % 4 == 0 ? next() % 12 : target); ++count) {
      name += pieces[next() % pieces.size()];
    }
    const std::string once = sanitize_file_name(name);
    ASSERT_FALSE(once.empty()) << name;
    ASSERT_LE(once.size(), max_file_name_bytes) << name;
    ASSERT_NE(once.back(), ' ') << name;
    ASSERT_NE(once.back(), '.') << name;
    ASSERT_EQ(sanitize_file_name(once), once) << name;
  }
}

TEST(FileNames, ShorteningNeverSplitsACharacter) {
  // 179 ASCII bytes, then two-byte letters: the cut falls inside one and moves back.
  const std::string name = repeat("a", 179) + repeat("é", 10);
  EXPECT_EQ(sanitize_file_name(name), repeat("a", 179));
}

TEST(FileNames, UniqueDestination) {
  struct Row {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  };
  const Row rows[] = {
      {{}, "informe.pdf", "informe.pdf"},
      {{"informe.pdf"}, "informe.pdf", "informe (1).pdf"},
      {{"informe.pdf", "informe (1).pdf"}, "informe.pdf", "informe (2).pdf"},
      {{".profile"}, ".profile", ".profile (1)"},
      {{"datos.tar.gz"}, "datos.tar.gz", "datos.tar (1).gz"},
      {{"LEEME"}, "LEEME", "LEEME (1)"},
  };
  for (const auto& row : rows) {
    TempFolder folder;
    for (const auto& name : row.existing) folder.write(name, "x");
    EXPECT_EQ(unique_destination(folder.path(), row.name), folder.path() / row.expected) << row.name;
  }
  // A dangling symbolic link is something there too.
  TempFolder folder;
  fs::create_symlink(folder.path() / "nowhere", folder.path() / "enlace.txt");
  EXPECT_EQ(unique_destination(folder.path(), "enlace.txt"), folder.path() / "enlace (1).txt");
}

TEST(FileNames, MaxFileBytes) {
  struct Row {
    std::optional<std::string> value;
    std::uint64_t bytes;
  };
  const Row rows[] = {
      {std::nullopt, 4'294'967'296},
      {"", 4'294'967'296},
      {"+10", 10'485'760},
      {"10", 10'485'760},
      {"0", 0},
      {"10 ", 4'294'967'296},
      {" 10", 4'294'967'296},
      {"-5", 4'294'967'296},
      {"1e3", 4'294'967'296},
      {"+", 4'294'967'296},
      {"-", 4'294'967'296},
      {"99999999999999999999", 4'294'967'296},
      {"17592186044415", 17'592'186'044'415ull * 1'048'576ull},
      {"17592186044416", UINT64_MAX},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(max_file_bytes_from(row.value), row.bytes) << row.value.value_or("(unset)");
  }
}

TEST(FileNames, DownloadsFolder) {
  TempFolder home;
  const fs::path config = home.path() / ".config";
  fs::create_directories(config);
  DownloadsLookup lookup{std::nullopt, home.path(), config};

  // Neither an XDG folder nor Downloads: the home folder.
  EXPECT_EQ(downloads_dir(lookup), home.path() / "Tervol Link");
  // A plain file called Downloads does not count.
  home.write("Downloads", "x");
  EXPECT_EQ(downloads_dir(lookup), home.path() / "Tervol Link");
  fs::remove(home.path() / "Downloads");
  fs::create_directory(home.path() / "Downloads");
  EXPECT_EQ(downloads_dir(lookup), home.path() / "Downloads" / "Tervol Link");

  // The XDG download folder wins over Downloads; "$HOME" alone switches it off.
  struct Row {
    std::string line;
    fs::path expected;
  };
  const Row rows[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"", home.path() / "Descargas" / "Tervol Link"},
      {"XDG_DOWNLOAD_DIR=\"/srv/bajadas\"", fs::path("/srv/bajadas") / "Tervol Link"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home.path() / "Downloads" / "Tervol Link"},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Comentado\"", home.path() / "Downloads" / "Tervol Link"},
      {"XDG_MUSIC_DIR=\"$HOME/Música\"", home.path() / "Downloads" / "Tervol Link"},
  };
  for (const auto& row : rows) {
    std::ofstream(config / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n" << row.line << "\n";
    EXPECT_EQ(downloads_dir(lookup), row.expected) << row.line;
  }

  // TERVOL_DOWNLOADS as it is; empty counts as unset.
  lookup.tervol_downloads = "/datos/recibidos";
  EXPECT_EQ(downloads_dir(lookup), fs::path("/datos/recibidos"));
  lookup.tervol_downloads = "";
  EXPECT_EQ(downloads_dir(lookup), home.path() / "Downloads" / "Tervol Link");

  // No home folder known: no folder at all rather than a shared one.
  EXPECT_EQ(downloads_dir(DownloadsLookup{std::nullopt, {}, {}}), fs::path());
}

}  // namespace
}  // namespace tervol::remote
