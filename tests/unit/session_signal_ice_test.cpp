// ICE-server entries from the server's "ice" value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/signalled_ice_servers.hpp"

namespace tervol::session {
namespace {

TEST(IceServerParse, ParseTable) {
  struct Row {
    std::string ice;  // JSON text of the "ice" value
    std::vector<IceServer> expected;
  };
  const std::vector<Row> rows = {
      // Not an array: nothing.
      {"null", {}},
      {R"("turn:a")", {}},
      {R"({"urls":["turn:a"],"username":"u","credential":"c"})", {}},
      {"[]", {}},
      // One usable entry, as the server writes it.
      {R"([{"urls":["turn:t.example:3478?transport=udp"],"username":"1700000000","credential":"q+/="}])",
       {{{"turn:t.example:3478?transport=udp"}, "1700000000", "q+/="}}},
      // Non-string URLs are dropped, the rest kept in order.
      {R"([{"urls":["turn:a",3,"turns:b",null,{"x":1}],"username":"u","credential":"c"}])",
       {{{"turn:a", "turns:b"}, "u", "c"}}},
      // An empty URL list still gives an entry.
      {R"([{"urls":[],"username":"u","credential":"c"}])", {{{}, "u", "c"}}},
      // Skipped entries; later ones still read.
      {R"([{"urls":"turn:a","username":"u","credential":"c"},{"urls":["turn:b"],"username":"u","credential":"c"}])",
       {{{"turn:b"}, "u", "c"}}},
      {R"([{"urls":["turn:a"],"credential":"c"}])", {}},
      {R"([{"urls":["turn:a"],"username":"u"}])", {}},
      {R"([{"urls":["turn:a"],"username":1,"credential":"c"}])", {}},
      {R"([{"urls":["turn:a"],"username":"u","credential":2}])", {}},
      {R"([{"username":"u","credential":"c"}])", {}},
      {R"([null,"x",1,["turn:a"]])", {}},
      // Unknown keys ignored; several entries keep their order.
      {R"([{"urls":["a"],"username":"u1","credential":"c1","credentialType":"oauth"},{"credential":"c2","username":"u2","urls":["b"]}])",
       {{{"a"}, "u1", "c1"}, {{"b"}, "u2", "c2"}}},
  };
  for (const auto& row : rows) {
    const auto ice = core::parse_json(row.ice);
    ASSERT_TRUE(ice.has_value()) << row.ice;
    EXPECT_EQ(parse_ice_servers(*ice), row.expected) << row.ice;
  }
}

TEST(IceServerParse, AbsentKeyReadsAsNull) {
  EXPECT_TRUE(parse_ice_servers(core::Json()).empty());
  EXPECT_FALSE(parse_ice_server(core::Json()).has_value());
}

}  // namespace
}  // namespace tervol::session
