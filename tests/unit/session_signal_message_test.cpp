// Signalling messages: what clients write, and what host and controller take from what they read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signalling/signal_message.hpp"

namespace tervol::session {
namespace {

using core::Json;

TEST(SignalMessageWrite, CompactWithKeysInByteOrder) {
  struct Row {
    signalling::SignalMessage message;
    std::string text;
  };
  const std::vector<Row> rows = {
      {signalling::RegisterMessage{}, R"({"t":"register"})"},
      {signalling::ConnectMessage{"123456789"}, R"({"id":"123456789","t":"connect"})"},
      {signalling::ConnectMessage{" 123 456\t"}, R"({"id":" 123 456\t","t":"connect"})"},
      {signalling::OfferMessage{"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", std::string(64, 'a')},
       R"({"data":{"offer":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n","proof":")" +
           std::string(64, 'a') + R"("},"t":"signal"})"},
      {signalling::AnswerMessage{Json(7), "v=0\r\n"}, R"({"data":{"answer":"v=0\r\n"},"t":"signal","to":7})"},
      {signalling::AnswerMessage{Json(18446744073709551615ULL), "a"},
       R"({"data":{"answer":"a"},"t":"signal","to":18446744073709551615})"},
      {signalling::RefusalMessage{Json(3), "contraseña incorrecta"},
       R"({"data":{"error":"contraseña incorrecta"},"t":"signal","to":3})"},
      {signalling::RefusalMessage{Json(), "el equipo ya está en una sesión"},
       R"({"data":{"error":"el equipo ya está en una sesión"},"t":"signal","to":null})"},
      {signalling::RefusalMessage{Json("x"), "ñ"}, R"({"data":{"error":"ñ"},"t":"signal","to":"x"})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(signalling::json_text_message(row.message), row.text);
  }
}

TEST(SignalMessageWrite, RelayedFromIsCopiedUnchanged) {
  // Whatever "from" held comes back as "to", byte for byte once written.
  for (const char* from : {"1", "0", "-5", "1.5", "\"9\"", "[1,2]", "{\"a\":1}", "true", "null"}) {
    const auto offer = signalling::read_host_message(std::string(R"({"t":"signal","from":)") + from + "}");
    ASSERT_TRUE(offer.has_value()) << from;
    const auto& relayed = std::get<signalling::RelayedOffer>(*offer);
    const std::string reply = signalling::json_text_message(signalling::AnswerMessage{relayed.from, ""});
    EXPECT_EQ(reply, std::string(R"({"data":{"answer":""},"t":"signal","to":)") + from + "}");
  }
}

TEST(SignalMessageRead, HostTable) {
  struct Row {
    std::string text;
    std::optional<signalling::HostMessage> expected;  // nothing: ignored
  };
  const std::string proof(64, 'f');
  const std::vector<Row> rows = {
      {R"({"t":"registered","id":"123456789"})", signalling::RegisteredMessage{"123456789"}},
      {R"({"id":"12","t":"registered","extra":1})", signalling::RegisteredMessage{"12"}},
      {R"({"t":"registered","id":123456789})", signalling::RegisteredMessage{""}},
      {R"({"t":"registered"})", signalling::RegisteredMessage{""}},
      {R"({"t":"error","msg":"registro de hosts deshabilitado"})",
       signalling::ServerError{"registro de hosts deshabilitado"}},
      {R"({"t":"error"})", signalling::ServerError{"error del servidor"}},
      {R"({"t":"error","msg":5})", signalling::ServerError{"error del servidor"}},
      // Ignored: not JSON, not an object, no string kind, kinds the host does not handle.
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"t":"registered")", std::nullopt},
      {R"(["t","registered"])", std::nullopt},
      {R"("registered")", std::nullopt},
      {R"({"id":"1"})", std::nullopt},
      {R"({"t":1})", std::nullopt},
      {R"({"t":null})", std::nullopt},
      {R"({"t":"Registered","id":"1"})", std::nullopt},
      {R"({"t":"SIGNAL"})", std::nullopt},
      {R"({"t":"connected","ice":[]})", std::nullopt},
      {R"({"t":"register"})", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = signalling::read_host_message(row.text);
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.text;
    if (!got) continue;
    ASSERT_EQ(got->index(), row.expected->index()) << row.text;
    if (auto* r = std::get_if<signalling::RegisteredMessage>(&*got)) {
      EXPECT_EQ(r->id, std::get<signalling::RegisteredMessage>(*row.expected).id) << row.text;
    } else if (auto* e = std::get_if<signalling::ServerError>(&*got)) {
      EXPECT_EQ(e->msg, std::get<signalling::ServerError>(*row.expected).msg) << row.text;
    }
  }
}

TEST(SignalMessageRead, HostRelayedOffer) {
  struct Row {
    std::string text;
    Json from;
    std::string offer;
    std::optional<std::string> proof;
    Json ice;
  };
  const std::vector<Row> rows = {
      {R"({"t":"signal","from":4,"data":{"offer":"v=0\r\n","proof":"ab"},"ice":[]})", Json(4),
       "v=0\r\n", "ab", Json::array()},
      {R"({"ice":null,"data":{"proof":"ab","offer":"o"},"from":4,"t":"signal"})", Json(4), "o",
       "ab", Json()},
      // Missing data: empty offer, no proof (a wrong proof).
      {R"({"t":"signal","from":4})", Json(4), "", std::nullopt, Json()},
      {R"({"t":"signal","from":4,"data":null})", Json(4), "", std::nullopt, Json()},
      {R"({"t":"signal","from":4,"data":"offer"})", Json(4), "", std::nullopt, Json()},
      {R"({"t":"signal","data":{"offer":1,"proof":2}})", Json(), "", std::nullopt, Json()},
      {R"({"t":"signal","data":{"offer":"o","proof":null}})", Json(), "o", std::nullopt, Json()},
      {R"({"t":"signal","from":"x","ice":"turn:a"})", Json("x"), "", std::nullopt, Json("turn:a")},
  };
  for (const auto& row : rows) {
    const auto got = signalling::read_host_message(row.text);
    ASSERT_TRUE(got.has_value()) << row.text;
    const auto* offer = std::get_if<signalling::RelayedOffer>(&*got);
    ASSERT_NE(offer, nullptr) << row.text;
    EXPECT_EQ(offer->from, row.from) << row.text;
    EXPECT_EQ(offer->offer, row.offer) << row.text;
    EXPECT_EQ(offer->proof, row.proof) << row.text;
    EXPECT_EQ(offer->ice, row.ice) << row.text;
  }
}

TEST(SignalMessageRead, ControllerTable) {
  enum class Kind { skipped, connected, answer, refusal, error };
  struct Row {
    std::string text;
    Kind kind;
    std::string value;  // ice as compact JSON, answer, refusal reason or error text
  };
  const std::vector<Row> rows = {
      {R"({"t":"connected","ice":[{"urls":["turn:a"]}]})", Kind::connected,
       R"([{"urls":["turn:a"]}])"},
      {R"({"t":"connected"})", Kind::connected, "null"},
      {R"({"t":"connected","ice":"x"})", Kind::connected, R"("x")"},
      {R"({"t":"signal","data":{"answer":"v=0\r\n"}})", Kind::answer, "v=0\r\n"},
      {R"({"t":"signal","data":{"answer":5}})", Kind::answer, ""},
      {R"({"t":"signal","data":null})", Kind::answer, ""},
      {R"({"t":"signal"})", Kind::answer, ""},
      {R"({"t":"signal","data":{"error":"contraseña incorrecta","answer":"v=0"}})", Kind::refusal,
       "contraseña incorrecta"},
      {R"({"t":"signal","data":{"error":7,"answer":"v=0"}})", Kind::answer, "v=0"},
      {R"({"t":"error","msg":"ID no encontrado"})", Kind::error, "ID no encontrado"},
      {R"({"t":"error","msg":"demasiados intentos"})", Kind::error, "demasiados intentos"},
      {R"({"t":"error"})", Kind::error, "error"},
      {R"({"t":"error","msg":["x"]})", Kind::error, "error"},
      // Skipped.
      {R"([1,2])", Kind::skipped, ""},
      {R"(42)", Kind::skipped, ""},
      {R"({})", Kind::skipped, ""},
      {R"({"t":false})", Kind::skipped, ""},
      {R"({"t":"Connected"})", Kind::skipped, ""},
      {R"({"t":"registered","id":"1"})", Kind::skipped, ""},
      {R"({"t":"nada"})", Kind::skipped, ""},
  };
  for (const auto& row : rows) {
    auto got = signalling::read_controller_message(row.text);
    ASSERT_TRUE(got.ok()) << row.text;
    if (row.kind == Kind::skipped) {
      EXPECT_FALSE(got->has_value()) << row.text;
      continue;
    }
    ASSERT_TRUE(got->has_value()) << row.text;
    const signalling::ControllerMessage& m = **got;
    switch (row.kind) {
      case Kind::connected:
        ASSERT_TRUE(std::holds_alternative<signalling::ConnectedMessage>(m)) << row.text;
        EXPECT_EQ(std::get<signalling::ConnectedMessage>(m).ice.dump(), row.value) << row.text;
        break;
      case Kind::answer:
        ASSERT_TRUE(std::holds_alternative<signalling::HostAnswer>(m)) << row.text;
        EXPECT_EQ(std::get<signalling::HostAnswer>(m).answer, row.value) << row.text;
        break;
      case Kind::refusal:
        ASSERT_TRUE(std::holds_alternative<signalling::HostRefusal>(m)) << row.text;
        EXPECT_EQ(std::get<signalling::HostRefusal>(m).reason, row.value) << row.text;
        break;
      case Kind::error:
        ASSERT_TRUE(std::holds_alternative<signalling::ServerError>(m)) << row.text;
        EXPECT_EQ(std::get<signalling::ServerError>(m).msg, row.value) << row.text;
        break;
      case Kind::skipped:
        break;
    }
  }
}

TEST(SignalMessageRead, ControllerNotJsonIsTheReadersError) {
  for (const char* text : {"", "hola", "{\"t\":", "{\"t\":\"connected\"} x", "\x01\x1b[2J"}) {
    auto got = signalling::read_controller_message(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_FALSE(got.error().text().empty());
    // The reader's text is printed later; it must not carry raw control characters.
    for (unsigned char c : got.error().text()) EXPECT_GE(c, 0x20) << text;
  }
}

TEST(SignalMessageRead, DeepNestingIsMalformed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string signal = R"({"t":"signal","data":)" + deep + "}";
  EXPECT_FALSE(signalling::read_host_message(signal));
  auto got = signalling::read_controller_message(signal);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "JSON anidado a más de 256 niveles");
}

TEST(SignalMessageRoundTrip, WrittenMessagesReadBack) {
  // What one client writes is what the server relays to the other; the reader takes it back.
  const auto offer = signalling::json_text_message(signalling::OfferMessage{"v=0\r\na=x\r\n", "p"});
  auto parsed = core::parse_json(offer);
  ASSERT_TRUE(parsed);
  (*parsed)["from"] = 12;
  const auto relayed = signalling::read_host_message(parsed->dump());
  ASSERT_TRUE(relayed);
  const auto& r = std::get<signalling::RelayedOffer>(*relayed);
  EXPECT_EQ(r.offer, "v=0\r\na=x\r\n");
  EXPECT_EQ(r.proof, "p");

  const auto reply = signalling::json_text_message(signalling::RefusalMessage{r.from, std::string(signalling::REFUSAL_BUSY)});
  auto answer = signalling::read_controller_message(reply);
  ASSERT_TRUE(answer.ok() && answer->has_value());
  EXPECT_EQ(std::get<signalling::HostRefusal>(**answer).reason, signalling::REFUSAL_BUSY);
}

}  // namespace
}  // namespace tervol::session
