// Reading the signalling server URL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signalling/signalling_url.hpp"

namespace tervol::signalling {
namespace {

TEST(SignallingUrl, Accepted) {
  struct Row {
    std::string url;
    SignallingUrl expected;
  };
  const std::vector<Row> rows = {
      {"ws://127.0.0.1:8080", {false, "127.0.0.1", true, 8080, "127.0.0.1:8080", "/"}},
      {"ws://127.0.0.1:8080/", {false, "127.0.0.1", true, 8080, "127.0.0.1:8080", "/"}},
      {"ws://example.test", {false, "example.test", false, 80, "example.test", "/"}},
      {"wss://example.test", {true, "example.test", false, 443, "example.test", "/"}},
      {"wss://example.test/ws", {true, "example.test", false, 443, "example.test", "/ws"}},
      {"wss://example.test:8443/a/b?x=1&y=2",
       {true, "example.test", false, 8443, "example.test:8443", "/a/b?x=1&y=2"}},
      {"ws://h?q", {false, "h", false, 80, "h", "/?q"}},
      {"ws://h/p#frag", {false, "h", false, 80, "h", "/p"}},
      {"ws://h:/p", {false, "h", false, 80, "h:", "/p"}},
      {"WSS://Example.Test/ws", {true, "Example.Test", false, 443, "Example.Test", "/ws"}},
      {"ws://user:pw@h:81/", {false, "h", false, 81, "h:81", "/"}},
      {"ws://[::1]:9000/ws", {false, "::1", true, 9000, "[::1]:9000", "/ws"}},
      {"wss://[::1]", {true, "::1", true, 443, "[::1]", "/"}},
      {"ws://h/ñ", {false, "h", false, 80, "h", "/%C3%B1"}},
      {"ws://h/%41{x}", {false, "h", false, 80, "h", "/%41%7Bx%7D"}},
      {"ws://h:65535", {false, "h", false, 65535, "h:65535", "/"}},
  };
  for (const auto& row : rows) {
    auto got = parse_signalling_url(row.url);
    ASSERT_TRUE(got.ok()) << row.url << ": " << got.error().text();
    EXPECT_EQ(*got, row.expected) << row.url;
  }
}

TEST(SignallingUrl, Refused) {
  for (const char* url : {
           "",
           "127.0.0.1:8080",
           "http://127.0.0.1:8080",
           "https://example.test/ws",
           "ftp://h",
           "ws:/h",
           "ws:h",
           "ws://",
           "ws:///ws",
           "ws://:80/",
           "ws://user@",
           " ws://127.0.0.1:8080",
           "ws://127.0.0.1:8080 ",
           "ws://127.0.0.1:8080/a b",
           "ws://h\t/",
           "ws://h:port",
           "ws://h:65536",
           "ws://h:-1",
           "ws://h:123456",
           "ws://[::1",
           "ws://[nope]:80",
           "ws://[::1]x",
           "ws://h^st/",
           "ws://hóst/",
           "1ws://h",
       }) {
    EXPECT_FALSE(parse_signalling_url(url).ok()) << '"' << url << '"';
  }
}

}  // namespace
}  // namespace tervol::signalling
