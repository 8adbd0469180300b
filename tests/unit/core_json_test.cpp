#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tervol::core::Json;
using tervol::core::OrderedJson;
using tervol::core::max_json_depth;
using tervol::core::parse_json;
using tervol::core::read_json;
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

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(Json, NestingLimit) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::string deep_object = "{\"a\":" + nested(max_json_depth - 1, "[", "]") + "}";
  const Case cases[] = {
      {"arrays at the limit", nested(max_json_depth, "[", "]"), true},
      {"arrays one past the limit", nested(max_json_depth + 1, "[", "]"), false},
      {"objects and arrays at the limit", deep_object, true},
      {"objects one past the limit", "[" + deep_object + "]", false},
      {"a hundred thousand arrays", nested(100000, "[", "]"), false},
      {"unclosed nesting past the limit", nested(100000, "[", ""), false},
      {"brackets inside a string", "[\"" + nested(1000, "[{", "") + "\"]", true},
      {"escaped quotes inside a string", "[\"\\\"" + nested(1000, "[", "") + "\"]", true},
      {"a signal whose data nests deeply",
       R"({"t":"signal","data":)" + nested(100000, "[", "]") + "}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.name;
    EXPECT_EQ(read_json(c.text).ok(), c.ok) << c.name;
  }
}

TEST(Json, ReadJsonSaysWhy) {
  EXPECT_EQ(read_json(nested(max_json_depth + 1, "[", "]")).error().text(),
            "JSON anidado a más de 256 niveles");
  EXPECT_FALSE(read_json("{").error().text().empty());
  EXPECT_EQ(read_json(R"({"a":[1]})")->at("a").at(0), 1);
}

}  // namespace
