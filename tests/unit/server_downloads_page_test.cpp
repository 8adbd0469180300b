#include <gtest/gtest.h>

#include "server/downloads_page.hpp"

namespace tervol::server {
namespace {

TEST(DownloadsPage, VisitorPlatform) {
  struct Row {
    const char* agent;
    Platform platform;
  };
  const Row rows[] = {
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8)", Platform::movil},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", Platform::movil},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", Platform::movil},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", Platform::windows},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", Platform::macos},
      {"Something Mac OS X", Platform::macos},
      {"Mozilla/5.0 (X11; Linux x86_64)", Platform::linux_pc},
      {"Mozilla/5.0 (X11; FreeBSD amd64)", Platform::linux_pc},
      {"curl/8.0", Platform::none},
      {"windows", Platform::none},  // the search is case-sensitive
      {"Mozilla/5.0 (Windows NT 10.0) caf\xc3\xa9", Platform::none},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(visitor_platform({{"User-Agent", row.agent}}), row.platform) << row.agent;
  }
  EXPECT_EQ(visitor_platform({}), Platform::none);
  // Only the first value counts.
  EXPECT_EQ(visitor_platform({{"User-Agent", "curl"}, {"User-Agent", "Windows"}}), Platform::none);
}

TEST(DownloadsPage, SignallingAddress) {
  struct Row {
    Headers headers;
    const char* address;
  };
  const std::string long_host(256, 'a');
  const Row rows[] = {
      {{{"Host", "192.0.2.7:8080"}}, "ws://192.0.2.7:8080/ws"},
      {{{"Host", " ejemplo.org "}}, "ws://ejemplo.org/ws"},
      {{{"Host", "[2001:db8::1]:8080"}}, "ws://[2001:db8::1]:8080/ws"},
      {{{"Host", "a_b"}}, "wss://tu-servidor/ws"},
      {{{"Host", "a/b"}}, "wss://tu-servidor/ws"},
      {{{"Host", long_host}}, "wss://tu-servidor/ws"},
      {{}, "wss://tu-servidor/ws"},
      {{{"Host", "interno:8080"}, {"X-Forwarded-Host", "uno.org, dos.org"}, {"X-Forwarded-Proto", "HTTPS"}},
       "wss://uno.org/ws"},
      {{{"Host", "interno:8080"}, {"X-Forwarded-Host", " , dos.org"}}, "ws://interno:8080/ws"},
      {{{"Host", "interno"}, {"X-Forwarded-Proto", "https, http"}}, "wss://interno/ws"},
      {{{"Host", "interno"}, {"X-Forwarded-Proto", "http"}}, "ws://interno/ws"},
      {{{"Host", "interno"}, {"X-Forwarded-Host", "bad\x01host"}}, "ws://interno/ws"},
      {{{"Host", "interno"}, {"X-Forwarded-Host", "a<b"}}, "wss://tu-servidor/ws"},
  };
  for (const auto& row : rows) EXPECT_EQ(signalling_address(row.headers), row.address);
}

TEST(DownloadsPage, SizeText) {
  struct Row {
    std::uint64_t bytes;
    const char* text;
  };
  const Row rows[] = {{0, "0 KB"},        {1, "1 KB"},           {1024, "1 KB"},        {1025, "2 KB"},
                      {1048575, "1024 KB"}, {1048576, "1,0 MB"}, {1572864, "1,5 MB"}, {10485760, "10,0 MB"}};
  for (const auto& row : rows) EXPECT_EQ(size_text(row.bytes), row.text) << row.bytes;
}

TEST(DownloadsPage, DateText) {
  EXPECT_EQ(date_text(1741132800), " · 05/03/2025");  // 2025-03-05 00:00:00 UTC
  EXPECT_EQ(date_text(1741219199), " · 05/03/2025");
  EXPECT_EQ(date_text(0), " · 01/01/1970");
  EXPECT_EQ(date_text(-1), "");
}

TEST(DownloadsPage, SideLine) {
  struct Row {
    std::string contents;
    std::optional<std::string> line;
  };
  const Row rows[] = {
      {"v1.2\nmore", "v1.2"},
      {"  v1.2  \r\nmore", "v1.2"},
      {"a<b & c\n", "a&lt;b &amp; c"},
      {"\nsecond", std::nullopt},
      {"   \r\nsecond", std::nullopt},
      {"", std::nullopt},
      {"bad \xff utf8", std::nullopt},
      {"no line end", "no line end"},
  };
  for (const auto& row : rows) EXPECT_EQ(side_line(row.contents), row.line) << row.contents;
}

TEST(DownloadsPage, MimeForFile) {
  struct Row {
    const char* name;
    const char* type;
  };
  const Row rows[] = {
      {"a.exe", "application/vnd.microsoft.portable-executable"},
      {"a.EXE", "application/octet-stream"},
      {"a.zip", "application/zip"},
      {"a.dmg", "application/x-apple-diskimage"},
      {"x.tar.gz", "application/gzip"},
      {"x.tgz", "application/gzip"},
      {"x.gz", "application/octet-stream"},
      {".exe", "application/vnd.microsoft.portable-executable"},
      {"exe", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& row : rows) EXPECT_EQ(mime_for_file(row.name), row.type) << row.name;
}

TEST(DownloadsPage, EscapeHtml) {
  EXPECT_EQ(web_escape_html(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(web_escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(web_escape_html("plain"), "plain");
}

TEST(DownloadsPage, Frame) {
  auto page = render_web_page("T<", "<p>B</p>");
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><meta "
                               "name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<title>T<</title>"
                               "<style>"));
  EXPECT_TRUE(page.ends_with("</style></head><body><main><p>B</p></main></body></html>"));
  EXPECT_NE(page.find("--acento:#1f6feb"), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
}

}  // namespace
}  // namespace tervol::server
