#include "viewer/viewer_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/viewer_page.hpp"

namespace tervol::viewer {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

ViewerRequest parse(const std::string& raw) {
  auto end = find_head_end(raw);
  EXPECT_TRUE(end.has_value()) << raw;
  return parse_viewer_request(raw, end.value_or(raw.size()));
}

std::string array_of(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",0" : "0";
  return out + "]";
}

TEST(ViewerRequest, HeadEnd) {
  struct Case {
    std::string buffer;
    std::optional<std::size_t> end;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n\r\n", 18},
      {"GET / HTTP/1.1\r\n\r\nbody", 18},
      {"GET / HTTP/1.1\r\n\r", std::nullopt},
      {"GET / HTTP/1.1\n\n", std::nullopt},
      {"\r\n\r\n", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(find_head_end(c.buffer), c.end) << c.buffer;
}

TEST(ViewerRequest, ContentLength) {
  struct Case {
    std::string line;
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 12", 12},
      {"content-length:+5", 5},
      {"CONTENT-LENGTH: \t 7  ", 7},
      {"Content-Length: 18446744073709551615", 18446744073709551615ull},
      {"Content-Length: 18446744073709551616", 0},
      {"Content-Length: -1", 0},
      {"Content-Length: 1 2", 0},
      {"Content-Length: 0x10", 0},
      {"Content-Length:", 0},
      {"X-Content-Length: 9", 0},
      {"Content-Length: 3\r\nContent-Length: 4", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse("POST /input HTTP/1.1\r\n" + c.line + "\r\n\r\n").content_length, c.length) << c.line;
  }
  EXPECT_EQ(parse("POST /input HTTP/1.1\r\n\r\n").content_length, 0u);
}

TEST(ViewerRequest, HostValue) {
  struct Case {
    std::string lines;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:8090\r\n", "127.0.0.1:8090"},
      {"HOST:   LocalHost  \r\n", "localhost"},
      {"host:[::1]:8090\r\nHost: evil\r\n", "[::1]:8090"},
      {"X-Host: localhost\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse("GET / HTTP/1.1\r\n" + c.lines + "\r\n").host, c.host) << c.lines;
}

TEST(ViewerRequest, MethodAndTarget) {
  struct Case {
    std::string head;
    std::string method, path, query;
  };
  const std::vector<Case> cases = {
      {"GET /stream?t=abc HTTP/1.1\r\n\r\n", "GET", "/stream", "t=abc"},
      {"get / HTTP/1.1\r\n\r\n", "get", "/", ""},
      {"POST   /upload?a=1&b?c   HTTP/1.1\r\n\r\n", "POST", "/upload", "a=1&b?c"},
      {"GET\r\n\r\n", "GET", "/", ""},
      {"\r\n\r\n", "", "/", ""},
      {"  GET\t/x\r\n\r\n", "GET", "/x", ""},
      {"GET\xC2\xA0/nbsp HTTP/1.1\r\n\r\n", "GET", "/nbsp", ""},  // U+00A0 is white space
      {"GET /?\r\n\r\n", "GET", "/", ""},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.head);
    EXPECT_EQ(r.method, c.method) << c.head;
    EXPECT_EQ(r.path, c.path) << c.head;
    EXPECT_EQ(r.query, c.query) << c.head;
  }
}

TEST(ViewerRequest, HeadAndBodyStart) {
  const auto r = parse("POST /input HTTP/1.1\r\nA: \xFF\r\n\r\n[1,\xFF]");
  EXPECT_EQ(r.head, "POST /input HTTP/1.1\r\nA: \xEF\xBF\xBD\r\n\r\n");
  EXPECT_EQ(r.body_start, "[1,\xFF]");  // the body stays raw bytes until it is used
}

TEST(ViewerRequest, LoopbackHost) {
  struct Case {
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},          {"127.0.0.1:8090", true},   {"localhost", true},
      {"localhost:1", true},        {"[::1]", true},            {"[::1]:8090", true},
      {"127.0.0.1.example", false}, {"localhost.evil", false},  {"", false},
      {"127.0.0.1:", false},        {"127.0.0.1:80a", false},   {"::1", false},
      {"127.0.0.2", false},         {"localhost:-1", false},    {"LOCALHOST", false},  // parsing lower-cases it first
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_host(c.host), c.allowed) << c.host;
}

TEST(ViewerRequest, TokenInQuery) {
  std::string changed = token;
  changed[5] = 'x';
  std::string upper = token;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string query;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"t=" + token, true},
      {"a=1&t=" + token + "&b=2", true},
      {"t=x&t=" + token, true},
      {"", false},
      {"t=", false},
      {"t=" + changed, false},
      {"t=" + upper, false},
      {"t=" + token + "0", false},
      {"t=" + token.substr(1), false},
      {"T=" + token, false},
      {"t%3D" + token, false},
      {"xt=" + token, false},
      {"t=" + token + ";", false},
  };
  for (const auto& c : cases) EXPECT_EQ(query_has_token(c.query, token), c.allowed) << c.query;
}

TEST(ViewerRequest, AllowedNeedsBoth) {
  EXPECT_TRUE(request_allowed(parse("GET /?t=" + token + " HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n"), token));
  EXPECT_FALSE(request_allowed(parse("GET /?t=" + token + " HTTP/1.1\r\n\r\n"), token));
  EXPECT_FALSE(request_allowed(parse("GET /?t=" + token + " HTTP/1.1\r\nHost: localhost.evil\r\n\r\n"), token));
  EXPECT_FALSE(request_allowed(parse("GET /?t=nope HTTP/1.1\r\nHost: localhost\r\n\r\n"), token));
}

TEST(ViewerRequest, Routes) {
  struct Case {
    std::string method, path;
    ViewerRoute route;
  };
  const std::vector<Case> cases = {
      {"GET", "/", ViewerRoute::page},
      {"GET", "/stream", ViewerRoute::stream},
      {"GET", "/snapshot.jpg", ViewerRoute::snapshot},
      {"POST", "/input", ViewerRoute::input},
      {"POST", "/upload", ViewerRoute::upload},
      {"POST", "/next", ViewerRoute::next},
      {"GET", "/next", ViewerRoute::not_found},
      {"HEAD", "/", ViewerRoute::not_found},
      {"GET", "/index.html", ViewerRoute::not_found},
      {"get", "/", ViewerRoute::not_found},
      {"POST", "/", ViewerRoute::not_found},
      {"GET", "/input", ViewerRoute::not_found},
      {"PUT", "/upload", ViewerRoute::not_found},
      {"GET", "/stream/", ViewerRoute::not_found},
      {"", "/", ViewerRoute::not_found},
  };
  for (const auto& c : cases) EXPECT_EQ(route_viewer_request(c.method, c.path), c.route) << c.method << " " << c.path;
}

TEST(ViewerRequest, InputBody) {
  const std::string json_head = "POST /input HTTP/1.1\r\nContent-Type: application/json\r\n\r\n";
  struct Case {
    std::string head, body;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {json_head, "[]", true},
      {json_head, " \r\n[{\"t\":\"m\",\"x\":0.5,\"y\":0.5}]\t", true},
      {json_head, array_of(500), true},
      {json_head, array_of(501), false},
      {json_head, "{}", false},
      {json_head, "\"[]\"", false},
      {json_head, "[] []", false},
      {json_head, "[", false},
      {json_head, "", false},
      {json_head, "\xEF\xBB\xBF[]", false},
      {json_head, "[\"\xEF\xBF\xBD\"]", true},  // what an invalid byte becomes
      {"POST /input HTTP/1.1\r\ncontent-type: APPLICATION/JSON; charset=utf-8\r\n\r\n", "[]", true},
      {"POST /input HTTP/1.1\r\nX-Note: content-type: application/json\r\n\r\n", "[]", true},  // anywhere in the head
      {"POST /input HTTP/1.1\r\nContent-Type:application/json\r\n\r\n", "[]", false},
      {"POST /input HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n", "[]", false},
      {"POST /input HTTP/1.1\r\n\r\n", "[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(input_body_acceptable(c.head, c.body), c.accepted) << c.head << c.body;
}

TEST(ViewerRequest, UploadName) {
  struct Case {
    std::string query;
    std::optional<std::string> raw;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {"t=x&name=informe%20final.pdf", "informe%20final.pdf", "informe final.pdf"},
      {"name=a%2Bb", "a%2Bb", "a+b"},
      {"name=a+b", "a+b", "a+b"},
      {"name=%zz", "%zz", "%zz"},
      {"name=%4", "%4", "%4"},
      {"name=100%", "100%", "100%"},
      {"name=%C3%A9t%C3%a9", "%C3%A9t%C3%a9", "\xC3\xA9t\xC3\xA9"},
      {"name=%FF", "%FF", "\xEF\xBF\xBD"},
      {"name=%2F..%2Fx", "%2F..%2Fx", "/../x"},
      {"name=", "", ""},
      {"name=a&name=b", "a", "a"},
      {"xname=a&name=b", "b", "b"},
      {"t=x", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"names=a", std::nullopt, ""},
      {"name", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto raw = query_param(c.query, "name");
    EXPECT_EQ(raw ? std::optional<std::string>(std::string(*raw)) : std::nullopt, c.raw) << c.query;
    EXPECT_EQ(percent_decode(raw.value_or("")), c.decoded) << c.query;
  }
}

TEST(ViewerRequest, AnswerTexts) {
  EXPECT_EQ(status_response("404 Not Found"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(page_response("<p>é</p>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\nCache-Control: "
            "no-store\r\nConnection: close\r\n\r\n<p>é</p>");
  EXPECT_EQ(snapshot_head(1234),
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(stream_head(),
            "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\nCache-Control: "
            "no-store\r\nConnection: close\r\n\r\n--frame\r\n");
  EXPECT_EQ(stream_part_head(1234), "Content-Type: image/jpeg\r\nContent-Length: 1234\r\n\r\n");
  EXPECT_EQ(stream_boundary(), "\r\n--frame\r\n");
}

TEST(ViewerPage, TokenFilledIn) {
  const std::string page = viewer_page(token);
  EXPECT_EQ(page.find("__TOKEN__"), std::string::npos);
  EXPECT_NE(page.find("const token = \"" + token + "\";"), std::string::npos);
  EXPECT_NE(page.find("fetch(\"/stream?t=\" + token"), std::string::npos);
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Tervol Link</title>"), std::string::npos);
  for (const char* text : {"Pantalla completa", "Enviar archivo", " Controlar", "sin control (", "sin conexión",
                           "Subiendo ", "» en camino al equipo remoto", "» es demasiado grande", "No se pudo enviar «",
                           "Esperando la imagen del equipo remoto", "La sesión ha terminado",
                           "La sesión no llegó a empezar"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // Self-contained: nothing is fetched from elsewhere.
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);
}

}  // namespace
}  // namespace tervol::viewer
