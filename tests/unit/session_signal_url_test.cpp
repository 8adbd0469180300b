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
      // A zone names an interface of this machine only: it is resolved, never sent in Host.
      {"ws://[fe80::1%25eth0]:9000/ws", {false, "fe80::1%eth0", true, 9000, "[fe80::1]:9000", "/ws"}},
      {"ws://[fe80::1%eth0.5]", {false, "fe80::1%eth0.5", true, 80, "[fe80::1]", "/"}},
      {"ws://[::1%1]:81", {false, "::1%1", true, 81, "[::1]:81", "/"}},
      {"ws://[::1%25abcdefghijklmno]", {false, "::1%abcdefghijklmno", true, 80, "[::1]", "/"}},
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
           "ws://[::1%]",
           "ws://[::1%25]",
           "ws://[::1%e\xC3\xA9]",
           "ws://[::1%\x80]:80",
           "ws://[::1%eth:0]",
           "ws://[::1%25abcdefghijklmnop]",  // 16 characters: longer than any interface name
           "ws://[::1%..]",
           "ws://[::1%a%2Fb]",
           "ws://[::1%a\"b]",
           "ws://[::1%lo%lo]",
           "ws://h^st/",
           "ws://hóst/",
           "1ws://h",
       }) {
    EXPECT_FALSE(parse_signalling_url(url).ok()) << '"' << url << '"';
  }
}

}  // namespace
}  // namespace tervol::signalling
