#include "viewer/page_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tervol::viewer {
namespace {

struct PageKeysCase {
  const char* what;
  std::vector<std::string> batches;  // accepted input batches, in order
  int streams;                       // open before the closes
  std::vector<std::optional<std::string>> closes;  // what each close gives, in order
};

void PrintTo(const PageKeysCase& c, std::ostream* os) { *os << c.what; }

class PageKeysTable : public testing::TestWithParam<PageKeysCase> {};

TEST_P(PageKeysTable, Releases) {
  PageKeys keys;
  for (int i = 0; i < GetParam().streams; ++i) keys.stream_opened();
  for (const auto& b : GetParam().batches) keys.note_batch(b);
  for (const auto& expected : GetParam().closes) EXPECT_EQ(keys.stream_closed(), expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageKeysTable,
    testing::Values(
        PageKeysCase{"nothing down", {R"([{"t":"m","x":0.5,"y":0.5}])"}, 1, {std::nullopt}},
        PageKeysCase{"keys left down, in the order they went down",
                     {R"([{"t":"k","k":"Control","d":true},{"t":"k","k":"a","d":true}])",
                      R"([{"t":"k","k":"b","d":true},{"t":"k","k":"b","d":false},{"t":"k","k":"a","d":true}])"},
                     1,
                     {R"([{"t":"k","k":"Control","d":false},{"t":"k","k":"a","d":false}])"}},
        PageKeysCase{"released by the page", {R"([{"t":"k","k":"Shift","d":true}])", R"([{"t":"k","k":"Shift","d":false}])"},
                     1, {std::nullopt}},
        PageKeysCase{"only the last stream's close releases",
                     {R"([{"t":"k","k":"Enter","d":true}])"},
                     2,
                     {std::nullopt, R"([{"t":"k","k":"Enter","d":false}])"}},
        PageKeysCase{"released once", {R"([{"t":"k","k":"F13","d":true}])"}, 1,
                     {R"([{"t":"k","k":"F13","d":false}])", std::nullopt}},
        PageKeysCase{"invalid events and texts count for nothing",
                     {R"([{"t":"k","k":"x"},{"t":"k","d":true},7])", "no json", R"({"t":"k","k":"y","d":true})"},
                     1,
                     {std::nullopt}},
        PageKeysCase{"a button left down in a drag is released after the keys",
                     {R"([{"t":"b","b":1,"d":true},{"t":"k","k":"Control","d":true},{"t":"m","x":0.2,"y":0.2}])"},
                     1,
                     {R"([{"t":"k","k":"Control","d":false},{"t":"b","b":1,"d":false}])"}},
        PageKeysCase{"buttons released by the page", {R"([{"t":"b","b":3,"d":true},{"t":"b","b":3,"d":false}])"}, 1,
                     {std::nullopt}},
        PageKeysCase{"buttons, each once, in the order they went down",
                     {R"([{"t":"b","b":3,"d":true},{"t":"b","b":1,"d":true},{"t":"b","b":3,"d":true}])"},
                     1,
                     {R"([{"t":"b","b":3,"d":false},{"t":"b","b":1,"d":false}])", std::nullopt}},
        PageKeysCase{"names travel escaped", {R"([{"t":"k","k":"\"","d":true}])"}, 1,
                     {R"([{"t":"k","k":"\"","d":false}])"}}));

}  // namespace
}  // namespace tervol::viewer
