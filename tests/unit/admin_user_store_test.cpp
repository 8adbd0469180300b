// The user store: the strict reader, the exact writer and the file that is replaced atomically.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "admin/admin_panel.hpp"
#include "admin/user_store.hpp"
#include "core/json.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

const std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";

TEST(AdminUserStore, StrictReaderRefusesWholeFile) {
  struct Case {
    std::string name, text, reason;
  };
  const std::vector<Case> cases = {
      {"missing key", R"([{"name":"a","hash":"h"}])", "a la cuenta 1 le falta la clave «must_change»"},
      {"missing name", R"([{"hash":"h","must_change":true}])", "a la cuenta 1 le falta la clave «name»"},
      {"duplicate key", R"([{"name":"a","name":"b","hash":"h","must_change":true}])",
       "la cuenta 1 repite la clave «name»"},
      {"duplicate in second", R"([{"name":"a","hash":"h","must_change":true},{"name":"b","hash":"h","hash":"h","must_change":false}])",
       "la cuenta 2 repite la clave «hash»"},
      {"flag as string", R"([{"name":"a","hash":"h","must_change":"true"}])",
       "en la cuenta 1, «must_change» no es true ni false"},
      {"name as number", R"([{"name":1,"hash":"h","must_change":true}])", "en la cuenta 1, «name» no es un texto"},
      {"hash as object", R"([{"name":"a","hash":{},"must_change":true}])", "en la cuenta 1, «hash» no es un texto"},
      {"flag null", R"([{"name":"a","hash":"h","must_change":null}])",
       "en la cuenta 1, «must_change» no es true ni false"},
      {"trailing bytes", R"([{"name":"a","hash":"h","must_change":true}] x)", "JSON inválido cerca del byte 46"},
      {"second value", R"([] [])", "JSON inválido cerca del byte 4"},
      {"object at top", R"({"name":"a"})", "no es un array JSON"},
      {"string at top", R"("x")", "no es un array JSON"},
      {"element not object", R"([{"name":"a","hash":"h","must_change":true},3])", "la cuenta 2 no es un objeto"},
      {"element array", R"([[]])", "la cuenta 1 no es un objeto"},
      {"truncated", R"([{"name":"a")", "JSON inválido cerca del byte 13"},
      {"not utf-8", "[{\"name\":\"\xff\",\"hash\":\"h\",\"must_change\":true}]", "no es texto UTF-8"},
      {"byte order mark", "\xEF\xBB\xBF[]", "empieza por una marca de orden de bytes"},
      {"too deep", R"([{"name":"a","hash":"h","must_change":true,"x":)" + std::string(core::max_json_depth, '[') +
                        std::string(core::max_json_depth, ']') + "}]",
       "JSON demasiado anidado"},
  };
  for (const auto& c : cases) {
    auto users = read_user_list(c.text);
    ASSERT_FALSE(users.ok()) << c.name;
    EXPECT_EQ(users.error().text(), c.reason) << c.name;
  }
}

TEST(AdminUserStore, ReaderAcceptsStores) {
  struct Case {
    std::string name, text;
    std::vector<User> users;
  };
  const std::vector<Case> cases = {
      {"empty array", "[]", {}},
      {"white space around", " \n\t[]\r\n ", {}},
      {"keys in any order", R"([{"must_change":false,"hash":"h","name":"a"}])", {{"a", "h", false}}},
      {"extra key skipped", R"([{"name":"a","role":{"x":[1,{"name":2}]},"hash":"h","must_change":true}])",
       {{"a", "h", true}}},
      {"same name twice", R"([{"name":"a","hash":"1","must_change":true},{"name":"a","hash":"2","must_change":false}])",
       {{"a", "1", true}, {"a", "2", false}}},
      {"escapes", R"([{"name":"\u00f1\"\\","hash":"h","must_change":false}])", {{"ñ\"\\", "h", false}}},
  };
  for (const auto& c : cases) {
    auto users = read_user_list(c.text);
    ASSERT_TRUE(users.ok()) << c.name << ": " << users.error().text();
    EXPECT_EQ(*users, c.users) << c.name;
  }
}

TEST(AdminUserStore, WriterLayout) {
  EXPECT_EQ(write_user_list({}), "[]");
  const std::string one = write_user_list({{"admin", hash, true}});
  EXPECT_EQ(one, "[\n  {\n    \"name\": \"admin\",\n    \"hash\": \"" + hash +
                     "\",\n    \"must_change\": true\n  }\n]");
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 6);  // seven lines, none after "]"
  EXPECT_EQ(write_user_list({{"a", "h", false}, {"b\"\n", "h", true}}),
            "[\n  {\n    \"name\": \"a\",\n    \"hash\": \"h\",\n    \"must_change\": false\n  },\n  {\n    \"name\": "
            "\"b\\\"\\n\",\n    \"hash\": \"h\",\n    \"must_change\": true\n  }\n]");
}

TEST(AdminUserStore, WrittenStoreReadsBack) {
  const std::vector<User> users = {{"admin", hash, true}, {"ana", "x", false}, {"José ñ", "\\\"", false}};
  auto back = read_user_list(write_user_list(users));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, users);
}

TEST(AdminUserStore, FileWrittenAtomicallyWithMode0600) {
  TempDir dir;
  const auto path = (dir.path() / "users.json").string();
  write_file(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_user_store(path, "[]").ok());
  EXPECT_EQ(read_file(path), "[]");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  auto failed = write_user_store((dir.path() / "missing" / "users.json").string(), "[]");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "No such file or directory");
}

TEST(AdminUserStore, LoadingFiles) {
  TempDir dir;
  const auto path = (dir.path() / "users.json").string();
  struct Case {
    std::optional<std::string> content;  // nothing: no file
    std::size_t accounts;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 0}, {"", 0}, {" \n\t ", 0}, {"[]", 0},
                                         {R"([{"name":"a","hash":"h","must_change":true}])", 1}}) {
    std::filesystem::remove(path);
    if (c.content) write_file(path, *c.content);
    auto users = load_user_store(path);
    ASSERT_TRUE(users.ok()) << c.content.value_or("(none)");
    EXPECT_EQ(users->size(), c.accounts);
  }
  auto folder = load_user_store(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text(), "Is a directory");
}

// The panel refuses to start on an unreadable store, names the file, and leaves its bytes alone.
TEST(AdminUserStore, UnreadableStoreIsNeverOverwritten) {
  const std::vector<std::string> texts = {
      R"([{"name":"a","hash":"h"}])",
      R"([{"name":"a","name":"a","hash":"h","must_change":true}])",
      R"([{"name":"a","hash":"h","must_change":"true"}])",
      R"([{"name":"a","hash":"h","must_change":true}]])",
      "[\xc3]",
  };
  for (const auto& text : texts) {
    TempDir dir;
    const auto path = (dir.path() / "admin_users.json").string();
    write_file(path, text);
    auto state = open_admin_state(path, server::new_server_handle(), "inicial-12345", system_clock());
    ASSERT_FALSE(state.ok()) << text;
    EXPECT_TRUE(state.error().text().starts_with("no se puede leer el almacén de usuarios del panel «" + path + "» ("))
        << state.error().text();
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

}  // namespace
}  // namespace tervol::admin
