#include "core/json.hpp"

#include <gtest/gtest.h>

namespace {

using tervol::core::Json;
using tervol::core::OrderedJson;
using tervol::core::parse_json;
using tervol::core::to_compact;

TEST(Json, CompactSortedKeys) {
  Json j = {{"type", "offer"}, {"b", 1}, {"a", {{"z", true}, {"y", nullptr}}}, {"list", {1, "x"}}};
  EXPECT_EQ(to_compact(j), R"({"a":{"y":null,"z":true},"b":1,"list":[1,"x"],"type":"offer"})");
}

TEST(Json, OrderedKeepsDeclarationOrder) {
  OrderedJson j;
  j["type"] = "hello";
  j["b"] = 2;
  j["a"] = "x";
  EXPECT_EQ(to_compact(j), R"({"type":"hello","b":2,"a":"x"})");
}

TEST(Json, CompactNeverThrowsOnBadUtf8) {
  Json j = {{"k", std::string("a\xFF" "b")}};
  std::string out;
  ASSERT_NO_THROW(out = to_compact(j));
  EXPECT_EQ(out, "{\"k\":\"a\xEF\xBF\xBD" "b\"}");  // replaced by U+FFFD
}

TEST(Json, CompactEscapes) {
  Json j = std::string("line\n\"q\"\\\x01");
  EXPECT_EQ(to_compact(j), R"("line\n\"q\"\\\u0001")");
}

TEST(Json, Parse) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {" [1, 2, 3] ", true},
      {"\"text\"", true},
      {"42", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"{", false},
      {R"({"a":1} x)", false},
      {R"({"a":1}{"b":2})", false},
      {"[1,]", false},
      {"{'a':1}", false},
      {"nul", false},
      {"\"\xFF\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(Json, ParseValues) {
  auto j = parse_json(R"({"type":"ice","list":[1,"x"],"n":null})");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["type"], "ice");
  EXPECT_EQ((*j)["list"][1], "x");
  EXPECT_TRUE((*j)["n"].is_null());
}

}  // namespace
