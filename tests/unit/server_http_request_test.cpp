#include <gtest/gtest.h>

#include "server/http_request.hpp"

namespace tervol::server {
namespace {

TEST(HeaderHasToken, Table) {
  struct Row {
    Headers headers;
    const char* token;
    bool expected;
  };
  const Row rows[] = {
      {{{"Connection", "Upgrade"}}, "upgrade", true},
      {{{"connection", "keep-alive, Upgrade"}}, "upgrade", true},
      {{{"Connection", " keep-alive ,\tUPGRADE "}}, "upgrade", true},
      {{{"Connection", "keep-alive"}, {"Connection", "upgrade"}}, "upgrade", true},
      {{{"Connection", "keep-alive"}}, "upgrade", false},
      {{{"Connection", "upgrade-please"}}, "upgrade", false},
      {{{"Connection", "up grade"}}, "upgrade", false},
      {{}, "upgrade", false},
      // A value with a byte outside printable ASCII is skipped, even when it holds the token.
      {{{"Connection", "upgrade, caf\xc3\xa9"}}, "upgrade", false},
      {{{"Connection", "upgrade\x01"}, {"Connection", "upgrade"}}, "upgrade", true},
      {{{"Upgrade", "WebSocket"}}, "websocket", true},
      {{{"Upgrade", ""}}, "websocket", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(header_has_token(row.headers, row.headers.empty() ? "Connection" : row.headers.front().name,
                               row.token),
              row.expected)
        << (row.headers.empty() ? "" : row.headers.front().value);
  }
}

TEST(RouteRequest, DecisionTable) {
  const Headers upgrade = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", "k"}};
  const Headers upgrade_no_key = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}};
  const Headers keep_alive_upgrade = {
      {"Upgrade", "WebSocket"}, {"Connection", "keep-alive, Upgrade"}, {"Sec-WebSocket-Key", "k"}};
  const Headers no_upgrade_token = {{"Upgrade", "websocket"}, {"Connection", "keep-alive"}, {"Sec-WebSocket-Key", "k"}};
  const Headers plain = {{"Host", "x"}};
  struct Row {
    const char* method;
    const char* target;
    const Headers* headers;
    Route route;
    const char* file;
  };
  const Row rows[] = {
      {"GET", "/ws", &upgrade, Route::upgrade, ""},
      {"GET", "/", &upgrade, Route::upgrade, ""},
      {"GET", "/descargas/x", &upgrade, Route::upgrade, ""},
      {"GET", "/ws", &keep_alive_upgrade, Route::upgrade, ""},
      {"POST", "/ws", &upgrade_no_key, Route::upgrade_without_key, ""},
      {"POST", "/ws", &upgrade, Route::upgrade_not_get, ""},
      {"HEAD", "/ws", &upgrade, Route::upgrade_not_get, ""},
      {"GET", "/ws", &no_upgrade_token, Route::websocket_hint, ""},
      {"POST", "/", &plain, Route::method_not_allowed, ""},
      {"get", "/", &plain, Route::method_not_allowed, ""},
      {"GET", "/", &plain, Route::downloads_page, ""},
      {"HEAD", "/", &plain, Route::downloads_page, ""},
      {"GET", "/?x=1", &plain, Route::downloads_page, ""},
      {"GET", "/index.html", &plain, Route::downloads_page, ""},
      {"GET", "/INDEX.HTML", &plain, Route::not_found, ""},
      {"GET", "/index.htm", &plain, Route::not_found, ""},
      {"GET", "/descargas", &plain, Route::to_downloads_page, ""},
      {"GET", "/descargas/", &plain, Route::to_downloads_page, ""},
      {"GET", "/descargas/?a", &plain, Route::to_downloads_page, ""},
      {"GET", "/ws", &plain, Route::websocket_hint, ""},
      {"GET", "/ws/", &plain, Route::not_found, ""},
      {"GET", "/descargas/a.exe", &plain, Route::download, "a.exe"},
      {"GET", "/descargas/a%20b?x=1", &plain, Route::download, "a%20b"},
      {"GET", "/descargas/sub/a", &plain, Route::download, "sub/a"},
      {"GET", "/Descargas/a", &plain, Route::not_found, ""},
      {"GET", "/otra", &plain, Route::not_found, ""},
      // Absolute form: routed by its path; an empty path is "/".
      {"GET", "http://h/descargas/x", &plain, Route::download, "x"},
      {"GET", "HTTPS://h:8080/ws", &plain, Route::websocket_hint, ""},
      {"GET", "http://h", &plain, Route::downloads_page, ""},
      {"GET", "http://h?x=1", &plain, Route::downloads_page, ""},
      {"GET", "http://u@h/descargas", &plain, Route::to_downloads_page, ""},
      {"GET", "ftp:/descargas/x", &plain, Route::not_found, ""},
      {"GET", "descargas/x", &plain, Route::not_found, ""},
  };
  for (const auto& row : rows) {
    auto decision = route_request(row.method, row.target, *row.headers);
    EXPECT_EQ(decision.route, row.route) << row.method << " " << row.target;
    EXPECT_EQ(decision.file_name, row.file) << row.target;
  }
}

TEST(DownloadName, Rule) {
  const std::string longest(199, 'a');
  const std::string too_long(200, 'a');
  struct Row {
    std::string name;
    bool ok;
  };
  const Row rows[] = {
      {"tervol-link.exe", true},
      {"a_b-C.9", true},
      {longest, true},
      {too_long, false},
      {"", false},
      {".info-windows", false},
      {"a b", false},
      {"a%20b", false},
      {"a/b", false},
      {"a\\b", false},
      {"..", false},
      {"caf\xc3\xa9", false},
      {"a:b", false},
  };
  for (const auto& row : rows) EXPECT_EQ(valid_download_name(row.name), row.ok) << row.name;
}

TEST(WebSocketAccept, KnownValues) {
  // The worked example of RFC 6455 section 1.3, and a key of another form used as sent.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(websocket_accept("x"), "JVxkmtKFjDcI/Pm/AGPEKSN6wT8=");
}

TEST(RequestPath, CutsTheQuery) {
  EXPECT_EQ(request_path("/a?b?c"), "/a");
  EXPECT_EQ(request_path("/a"), "/a");
  EXPECT_EQ(request_path("?x"), "");
  EXPECT_EQ(request_path("http://h/a?b"), "/a");
  EXPECT_EQ(request_path("http://h"), "/");
  EXPECT_EQ(request_path("wss://h/ws"), "/ws");
}

}  // namespace
}  // namespace tervol::server
