// The desktop window's settings file, read from and written to a real temporary folder.

#include "gui/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/config_folder.hpp"
#include "support/temp_dir.hpp"

namespace tervol::gui {
namespace {

const std::string default_server = "wss://defecto.example/ws";

using test::ConfigFolder;

Config defaults() { return default_config(default_server); }

Config with(auto change) {
  Config c = defaults();
  change(c);
  return c;
}

TEST(GuiConfig, MissingFileGivesDefaultsAndCreatesNothing) {
  ConfigFolder folder;
  EXPECT_EQ(load_config(folder.file(), default_server), defaults());
  EXPECT_FALSE(std::filesystem::exists(folder.file().parent_path()));
}

TEST(GuiConfig, ReaderTable) {
  struct Row {
    const char* name;
    std::string bytes;
    Config expected;
  };
  const Row rows[] = {
      {"empty object", "{}", defaults()},
      {"only allow_files", R"({"allow_files": false})", with([](Config& c) { c.allow_files = false; })},
      {"all six, any order, blanks around",
       " \t\r\n{\"last_id\":\"123456789\",\"server\":\"ws://a:1\",\"allow_control\":false,"
       "\"share_on_start\":false,\"allow_clipboard\":false,\"allow_files\":false}\n ",
       Config{"ws://a:1", false, false, false, false, "123456789"}},
      {"array of two", R"(["ws://b:2", false])", with([](Config& c) {
         c.server = "ws://b:2";
         c.share_on_start = false;
       })},
      {"array of six", R"(["s", false, false, true, false, "1"])", Config{"s", false, false, true, false, "1"}},
      {"array of seven", R"(["s", false, false, true, false, "1", 1])", defaults()},
      {"empty array", "[]", defaults()},
      {"extra key with nested values",
       R"({"extra": {"a": [1, {"b": null}]}, "more": [[]], "allow_control": false})",
       with([](Config& c) { c.allow_control = false; })},
      {"unknown key twice", R"({"x": 1, "x": 2, "last_id": "9"})", with([](Config& c) { c.last_id = "9"; })},
      {"server twice", R"({"server": "ws://a", "server": "ws://b"})", defaults()},
      {"nested duplicates do not count", R"({"extra": {"server": 1, "server": 2}})", defaults()},
      {"last_id null", R"({"last_id": null, "allow_files": false})", defaults()},
      {"switch as number", R"({"allow_control": 1, "last_id": "5"})", defaults()},
      {"switch as string", R"({"share_on_start": "false"})", defaults()},
      {"server as number", R"({"server": 8080})", defaults()},
      {"byte-order mark", "\xEF\xBB\xBF{\"allow_files\": false}", defaults()},
      {"trailing bytes", R"({"allow_files": false} x)", defaults()},
      {"second value", R"({"allow_files": false} {})", defaults()},
      {"invalid JSON", R"({"allow_files": false)", defaults()},
      {"invalid UTF-8", "{\"server\": \"ws://\xC3\x28\"}", defaults()},
      {"form feed is not white space", "\f{}", defaults()},
      {"a bare string", R"("ws://a")", defaults()},
      {"null", "null", defaults()},
      {"nothing", "", defaults()},
      {"escapes and UTF-8", R"({"server": "ws://ñ\u00e9\"\\"})", with([](Config& c) { c.server = "ws://ñé\"\\"; })},
  };
  for (const auto& row : rows) {
    ConfigFolder folder;
    folder.write(row.bytes);
    EXPECT_EQ(load_config(folder.file(), default_server), row.expected) << row.name;
  }
}

TEST(GuiConfig, UnreadableFileGivesDefaults) {
  ConfigFolder folder;
  std::filesystem::create_directories(folder.file());  // a folder where the file should be
  EXPECT_EQ(load_config(folder.file(), default_server), defaults());
}

TEST(GuiConfig, ServerRule) {
  struct Row {
    std::string stored;
    std::string expected;
  };
  const Row rows[] = {
      {"ws://127.0.0.1:8080", default_server},
      {"  ws://127.0.0.1:8080 \t", default_server},
      {"\xE3\x80\x80ws://127.0.0.1:8080", default_server},  // ideographic space is white space
      {"", default_server},
      {"   ", default_server},
      {"ws://127.0.0.1:8081", "ws://127.0.0.1:8081"},
      {"wss://otro/ws ", "wss://otro/ws "},
      {"WS://127.0.0.1:8080", "WS://127.0.0.1:8080"},
  };
  for (const auto& row : rows) {
    Config c = defaults();
    c.server = row.stored;
    apply_server_rule(c, default_server);
    EXPECT_EQ(c.server, row.expected) << row.stored;
  }
}

TEST(GuiConfig, WriterBytes) {
  ConfigFolder folder;
  folder.write(R"({"zzz": [1], "last_id": "1", "server": "x", "share_on_start": false})");
  Config c = load_config(folder.file(), default_server);
  c.server = "wss://sé\"\\\n\x01/ws";
  c.allow_clipboard = false;
  save_config(folder.file(), c);
  EXPECT_EQ(test::read_file(folder.file()),
            "{\n"
            "  \"server\": \"wss://sé\\\"\\\\\\n\\u0001/ws\",\n"
            "  \"share_on_start\": false,\n"
            "  \"allow_control\": true,\n"
            "  \"allow_clipboard\": false,\n"
            "  \"allow_files\": true,\n"
            "  \"last_id\": \"1\"\n"
            "}");
  EXPECT_EQ(load_config(folder.file(), default_server), c);
  // Only the settings file is left in the folder: the temporary file was renamed over it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(GuiConfig, SaveCreatesTheFolders) {
  ConfigFolder folder;
  save_config(folder.file(), defaults());
  EXPECT_EQ(test::read_file(folder.file()), config_text(defaults()));
  EXPECT_EQ(load_config(folder.file(), "otro"), defaults());
}

TEST(GuiConfig, SaveWithoutAWritableFolderDoesNothing) {
  ConfigFolder folder;
  // A file where the folder "tervol-link" should be: creating the folder fails, and so does the write.
  std::ofstream(folder.file().parent_path()) << "x";
  save_config(folder.file(), defaults());
  EXPECT_EQ(test::read_file(folder.file().parent_path()), "x");
}

}  // namespace
}  // namespace tervol::gui
