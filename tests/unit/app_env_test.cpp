#include "app/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tervol::app::env_is_set;
using tervol::app::env_nonblank;
using tervol::app::env_raw;
using tervol::app::env_switch;
using tervol::app::env_text;
using tervol::app::env_unsigned;

constexpr const char* kVar = "TERVOL_APP_ENV_TEST";

// Sets (or with nullptr unsets) the test variable for one case.
void set_var(const char* value) {
  if (value == nullptr) {
    ::unsetenv(kVar);
  } else {
    ::setenv(kVar, value, 1);
  }
}

TEST(Env, Switch) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {"1", true},      {"si", true},    {"true", true},   {nullptr, false}, {"", false},
      {"0", false},     {"yes", false},  {"TRUE", false},  {"Si", false},    {" 1", false},
      {"1 ", false},    {"true\n", false}, {"s\xC3\xAD", false}, {"\xFF", false}, {"on", false},
  };
  for (const auto& c : cases) {
    set_var(c.value);
    EXPECT_EQ(env_switch(kVar), c.on) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kVar);
}

TEST(Env, TextRawAndIsSet) {
  set_var(nullptr);
  EXPECT_FALSE(env_is_set(kVar));
  EXPECT_FALSE(env_text(kVar));
  EXPECT_FALSE(env_raw(kVar));

  set_var("");
  EXPECT_TRUE(env_is_set(kVar));
  EXPECT_EQ(env_text(kVar), std::string());

  set_var("a\xFF" "b");  // not UTF-8: raw only
  EXPECT_TRUE(env_is_set(kVar));
  EXPECT_FALSE(env_text(kVar));
  EXPECT_EQ(env_raw(kVar), std::string("a\xFF" "b"));

  set_var("caf\xC3\xA9");
  EXPECT_EQ(env_text(kVar), std::string("caf\xC3\xA9"));
  ::unsetenv(kVar);
}

TEST(Env, Unsigned) {
  struct Case {
    const char* value;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {nullptr, 8080}, {"", 8080},     {"9000", 9000}, {"+9000", 9000},
      {" 9000", 8080}, {"70000", 8080}, {"abc", 8080}, {"\xFF", 8080},
  };
  for (const auto& c : cases) {
    set_var(c.value);
    EXPECT_EQ(env_unsigned<std::uint16_t>(kVar, 8080), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kVar);
}

TEST(Env, Nonblank) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xE3\x80\x80", std::nullopt},
      {"\xFF", std::nullopt},
      {" ws://h:1 ", " ws://h:1 "},  // returned as set, untrimmed
  };
  for (const auto& c : cases) {
    set_var(c.value);
    EXPECT_EQ(env_nonblank(kVar), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kVar);
}

}  // namespace
