// Argon2 PHC strings: hashing, verification with the string's own parameters and its caps, a hash
// made by Debian's argon2 tool, and the password policy.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <regex>

#include "admin/password_hash.hpp"
#include "admin/password_policy.hpp"
#include "support/process_run.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

TEST(AdminPasswordHash, FormAndFreshSalts) {
  const std::string a = hash_password("contraseña-1");
  const std::string b = hash_password("contraseña-1");
  EXPECT_EQ(a.size(), 97u);
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(verify_password("contraseña-1", a));
  EXPECT_TRUE(verify_password("contraseña-1", b));
  EXPECT_FALSE(verify_password("contraseña-2", a));
  EXPECT_FALSE(verify_password("", a));
}

TEST(AdminPasswordHash, UnusableStringsAreMismatches) {
  const std::string good = test::cheap_hash("pw");
  ASSERT_TRUE(verify_password("pw", good));
  const std::string tail = good.substr(good.find("$c2Fs"));  // "$salt$hash"
  const std::vector<std::string> bad = {
      "",
      "not a hash",
      "$argon2id$v=19$m=8,t=1,p=1",
      "$argon2x$v=19$m=8,t=1,p=1" + tail,
      "$argon2id$v=18$m=8,t=1,p=1" + tail,
      "$argon2id$v=19$m=8,t=1" + tail,
      "$argon2id$v=19$t=1,m=8,p=1" + tail,
      "$argon2id$v=19$m=08,t=1,p=1" + tail,
      "$argon2id$v=19$m=8,t=0,p=1" + tail,
      "$argon2id$v=19$m=4,t=1,p=1" + tail,           // less than 8 KiB per lane
      "$argon2id$v=19$m=65537,t=1,p=1" + tail,       // above the memory cap
      "$argon2id$v=19$m=4194304,t=1,p=1" + tail,     // 4 GiB: never attempted
      "$argon2id$v=19$m=64,t=11,p=1" + tail,         // above the pass cap
      "$argon2id$v=19$m=128,t=1,p=9" + tail,         // above the lane cap
      "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$" + good.substr(good.rfind('$') + 1),  // salt of 4 bytes
      "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ=$" + good.substr(good.rfind('$') + 1),  // padded
      "$argon2id$v=19$m=8,t=1,p=1" + tail + "$",
      good + "x",
      "$argon2i$v=19$m=8,t=1,p=1" + tail,  // another variant: parses, does not match
  };
  for (const auto& s : bad) EXPECT_FALSE(verify_password("pw", s)) << s;
  EXPECT_TRUE(parse_phc("$argon2i$v=19$m=8,t=1,p=1" + tail).has_value());
  EXPECT_FALSE(parse_phc("$argon2id$v=19$m=65537,t=1,p=1" + tail).has_value());
  auto parsed = parse_phc(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->memory_kib, 8u);
  EXPECT_EQ(parsed->passes, 1u);
  EXPECT_EQ(parsed->lanes, 1u);
  EXPECT_EQ(parsed->salt, "salt-for-tests!!");
  EXPECT_EQ(parsed->hash.size(), 32u);
}

// Output of a command run without a shell, fed `input` on its standard input.
std::string run_with_input(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  std::string output;
  if (rc == 0) {
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    std::array<char, 512> chunk{};
    for (ssize_t n; (n = ::read(out[0], chunk.data(), chunk.size())) > 0;) output.append(chunk.data(), n);
    tervol::test::wait_process(pid, std::chrono::seconds(30));
  } else {
    ::close(in[1]);
  }
  ::close(out[0]);
  return output;
}

TEST(AdminPasswordHash, DebianArgon2ToolHashesVerify) {
  struct Case {
    std::vector<std::string> options;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {{"-id", "-t", "2", "-k", "19456", "-p", "1"}, "$argon2id$v=19$m=19456,t=2,p=1$"},
      {{"-id"}, "$argon2id$v=19$m=4096,t=3,p=1$"},
      {{"-i", "-p", "2"}, "$argon2i$v=19$m=4096,t=3,p=2$"},
      {{"-d", "-l", "16"}, "$argon2d$v=19$m=4096,t=3,p=1$"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"argon2", "unasalcualquiera", "-e"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    std::string encoded = run_with_input(argv, "Contraseña 9 ñ");
    while (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
    ASSERT_TRUE(encoded.starts_with(c.prefix)) << "argon2 (Debian package argon2) gave: " << encoded;
    EXPECT_TRUE(verify_password("Contraseña 9 ñ", encoded)) << encoded;
    EXPECT_FALSE(verify_password("Contraseña 9 n", encoded)) << encoded;
  }
}

TEST(AdminPasswordPolicy, Rules) {
  const std::string short_text = "La contraseña debe tener al menos 10 caracteres.";
  const std::string mix = "Debe combinar letras y números.";
  const std::string names = "No puede contener «admin» ni el nombre de usuario.";
  struct Case {
    std::string name, password;
    std::optional<std::string> fault;
  };
  const std::vector<Case> cases = {
      {"ana", "abcd12345", short_text},                        // nine characters
      {"ana", "ñññññññññ1", std::nullopt},                     // ten characters, nineteen bytes
      {"ana", "1234567890", mix},                              // digits only
      {"ana", "abcdefghij", mix},                              // letters only
      {"ana", "abcdefghi١", mix},                              // an Arabic-Indic digit is not "0"-"9"
      {"ana", "!!!!!!!!!1", mix},                              // no letter
      {"ana", "ééééééééé1", std::nullopt},                     // letters beyond ASCII
      {"ana", "xxADMINxx12", names},                           // the word admin in capitals
      {"ana", "zzANAzz12345", names},                          // the own name in capitals
      {"ÁNGEL", "xxángelxx12", names},                         // full lower-casing of the name too
      {"", "abcdefgh12", names},                               // the empty name is in everything
      {"bob", "correcto-caballo-9", std::nullopt},
      {"bob", "İstanbul-2024", std::nullopt},                  // no Turkish mapping: "i̇" is not "i"
  };
  for (const auto& c : cases) EXPECT_EQ(check_password_policy(c.name, c.password), c.fault) << c.name << " / " << c.password;
  EXPECT_EQ(password_policy_hint,
            "Mínimo 10 caracteres, con letras y números. No puede ser «admin» ni contener el nombre de usuario.");
}

}  // namespace
}  // namespace tervol::admin
