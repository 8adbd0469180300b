// Signalling messages: what clients and the hub write, and what each of them takes from what it reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/signal_messages.hpp"

namespace tervol::protocol {
namespace {

using core::Json;

TEST(SignalMessageWrite, CompactWithKeysInByteOrder) {
  struct Row {
    ClientMessage message;
    std::string text;
  };
  const std::vector<Row> rows = {
      {RegisterMessage{}, R"({"t":"register"})"},
      {ConnectMessage{"123456789"}, R"({"id":"123456789","t":"connect"})"},
      {ConnectMessage{" 123 456\t"}, R"({"id":" 123 456\t","t":"connect"})"},
      {OfferMessage{"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", std::string(64, 'a')},
       R"({"data":{"offer":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n","proof":")" +
           std::string(64, 'a') + R"("},"t":"signal"})"},
      {AnswerMessage{Json(7), "v=0\r\n"}, R"({"data":{"answer":"v=0\r\n"},"t":"signal","to":7})"},
      {AnswerMessage{Json(18446744073709551615ULL), "a"},
       R"({"data":{"answer":"a"},"t":"signal","to":18446744073709551615})"},
      {RefusalMessage{Json(3), "contraseña incorrecta"},
       R"({"data":{"error":"contraseña incorrecta"},"t":"signal","to":3})"},
      {RefusalMessage{Json(), "el equipo ya está en una sesión"},
       R"({"data":{"error":"el equipo ya está en una sesión"},"t":"signal","to":null})"},
      {RefusalMessage{Json("x"), "ñ"}, R"({"data":{"error":"ñ"},"t":"signal","to":"x"})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(client_text(row.message), row.text);
  }
}

TEST(SignalMessageWrite, RelayedFromIsCopiedUnchanged) {
  // Whatever "from" held comes back as "to", byte for byte once written.
  for (const char* from : {"1", "0", "-5", "1.5", "\"9\"", "[1,2]", "{\"a\":1}", "true", "null"}) {
    const auto offer = read_host_message(std::string(R"({"t":"signal","from":)") + from + "}");
    ASSERT_TRUE(offer.has_value()) << from;
    const auto& relayed = std::get<RelayedOffer>(*offer);
    const std::string reply = client_text(AnswerMessage{relayed.from, ""});
    EXPECT_EQ(reply, std::string(R"({"data":{"answer":""},"t":"signal","to":)") + from + "}");
  }
}

TEST(SignalMessageRead, HostTable) {
  struct Row {
    std::string text;
    std::optional<HostMessage> expected;  // nothing: ignored
  };
  const std::string proof(64, 'f');
  const std::vector<Row> rows = {
      {R"({"t":"registered","id":"123456789"})", RegisteredMessage{"123456789"}},
      {R"({"id":"12","t":"registered","extra":1})", RegisteredMessage{"12"}},
      {R"({"t":"registered","id":123456789})", RegisteredMessage{""}},
      {R"({"t":"registered"})", RegisteredMessage{""}},
      {R"({"t":"error","msg":"registro de hosts deshabilitado"})",
       ServerError{"registro de hosts deshabilitado"}},
      {R"({"t":"error"})", ServerError{"error del servidor"}},
      {R"({"t":"error","msg":5})", ServerError{"error del servidor"}},
      // Ignored: kinds the host does not handle.
      {R"({"t":"Registered","id":"1"})", std::nullopt},
      {R"({"t":"SIGNAL"})", std::nullopt},
      {R"({"t":"connected","ice":[]})", std::nullopt},
      {R"({"t":"register"})", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = read_host_message(row.text);
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.text;
    if (!got) continue;
    ASSERT_EQ(got->index(), row.expected->index()) << row.text;
    if (auto* r = std::get_if<RegisteredMessage>(&*got)) {
      EXPECT_EQ(r->id, std::get<RegisteredMessage>(*row.expected).id) << row.text;
    } else if (auto* e = std::get_if<ServerError>(&*got)) {
      EXPECT_EQ(e->msg, std::get<ServerError>(*row.expected).msg) << row.text;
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
    const auto got = read_host_message(row.text);
    ASSERT_TRUE(got.has_value()) << row.text;
    const auto* offer = std::get_if<RelayedOffer>(&*got);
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
      // Skipped: kinds the controller does not handle.
      {R"({"t":"Connected"})", Kind::skipped, ""},
      {R"({"t":"registered","id":"1"})", Kind::skipped, ""},
      {R"({"t":"nada"})", Kind::skipped, ""},
  };
  for (const auto& row : rows) {
    auto got = read_controller_message(row.text);
    ASSERT_TRUE(got.ok()) << row.text;
    if (row.kind == Kind::skipped) {
      EXPECT_FALSE(got->has_value()) << row.text;
      continue;
    }
    ASSERT_TRUE(got->has_value()) << row.text;
    const ControllerMessage& m = **got;
    switch (row.kind) {
      case Kind::connected:
        ASSERT_TRUE(std::holds_alternative<ConnectedMessage>(m)) << row.text;
        EXPECT_EQ(std::get<ConnectedMessage>(m).ice.dump(), row.value) << row.text;
        break;
      case Kind::answer:
        ASSERT_TRUE(std::holds_alternative<HostAnswer>(m)) << row.text;
        EXPECT_EQ(std::get<HostAnswer>(m).answer, row.value) << row.text;
        break;
      case Kind::refusal:
        ASSERT_TRUE(std::holds_alternative<HostRefusal>(m)) << row.text;
        EXPECT_EQ(std::get<HostRefusal>(m).reason, row.value) << row.text;
        break;
      case Kind::error:
        ASSERT_TRUE(std::holds_alternative<ServerError>(m)) << row.text;
        EXPECT_EQ(std::get<ServerError>(m).msg, row.value) << row.text;
        break;
      case Kind::skipped:
        break;
    }
  }
}

TEST(SignalMessageRead, WithoutAStringKindEveryReaderPassesOver) {
  for (const char* text : {R"(["t","register"])", R"("registered")", "42", "[1,2]", "{}", R"({"id":"1"})",
                           R"({"t":1})", R"({"t":null})", R"({"t":false})"}) {
    EXPECT_FALSE(read_hub_request(text)) << text;
    EXPECT_FALSE(read_host_message(text)) << text;
    auto controller = read_controller_message(text);
    ASSERT_TRUE(controller.ok()) << text;
    EXPECT_FALSE(controller->has_value()) << text;
  }
}

TEST(SignalMessageRead, NotJsonIsIgnoredOrTheControllersError) {
  for (const char* text : {"", "hola", "{\"t\":", "{\"t\":\"connected\"} x", "{\"t\":\"register\"", "\x01\x1b[2J"}) {
    EXPECT_FALSE(read_hub_request(text)) << text;
    EXPECT_FALSE(read_host_message(text)) << text;
    auto got = read_controller_message(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_FALSE(got.error().text().empty());
    // The reader's text is printed later; it must not carry raw control characters.
    for (unsigned char c : got.error().text()) EXPECT_GE(c, 0x20) << text;
  }
}

TEST(SignalMessageRead, DeepNestingIsMalformed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string signal = R"({"t":"signal","data":)" + deep + "}";
  EXPECT_FALSE(read_hub_request(signal));
  EXPECT_FALSE(read_host_message(signal));
  auto got = read_controller_message(signal);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "JSON anidado a más de 256 niveles");
}

TEST(HubMessageWrite, CompactWithKeysInByteOrder) {
  struct Row {
    HubMessage message;
    std::string text;
  };
  const Json ice = Json::parse(R"([{"username":"1","urls":["turn:a"],"credential":"c"}])");
  const std::vector<Row> rows = {
      {RegisteredMessage{"123456789"}, R"({"id":"123456789","t":"registered"})"},
      {ConnectedMessage{Json::array()}, R"({"ice":[],"t":"connected"})"},
      {ConnectedMessage{ice}, R"({"ice":[{"credential":"c","urls":["turn:a"],"username":"1"}],"t":"connected"})"},
      {ServerError{std::string(error_unknown_id)}, R"({"msg":"ID no encontrado","t":"error"})"},
      {ServerError{std::string(error_too_many_attempts)}, R"({"msg":"demasiados intentos","t":"error"})"},
      {ServerError{std::string(error_registration_off)}, R"({"msg":"registro de hosts deshabilitado","t":"error"})"},
      {SignalToHost{Json::parse(R"({"proof":"p","offer":"o"})"), 7, Json::array()},
       R"({"data":{"offer":"o","proof":"p"},"from":7,"ice":[],"t":"signal"})"},
      {SignalToHost{Json(), 18446744073709551615ULL, ice},
       R"({"data":null,"from":18446744073709551615,"ice":[{"credential":"c","urls":["turn:a"],"username":"1"}],"t":"signal"})"},
      {SignalToController{Json("answer")}, R"({"data":"answer","t":"signal"})"},
      {SignalToController{Json()}, R"({"data":null,"t":"signal"})"},
      {SignalToController{Json::parse(R"({"error":"ñ"})")}, R"({"data":{"error":"ñ"},"t":"signal"})"},
  };
  for (const auto& row : rows) EXPECT_EQ(hub_text(row.message), row.text);
}

TEST(HubRequestRead, Table) {
  enum class Kind { ignored, register_host, connect, signal };
  struct Row {
    std::string text;
    Kind kind;
    std::string id = {};               // connect
    std::string data = "null";         // signal: "data" as compact JSON
    std::optional<std::uint64_t> to = {};  // signal
  };
  const std::vector<Row> rows = {
      {R"({"t":"register"})", Kind::register_host},
      {R"({"id":"1","t":"register","data":2})", Kind::register_host},
      {R"({"id":"123456789","t":"connect"})", Kind::connect, "123456789"},
      {R"({"t":"connect","id":" 123 456\t"})", Kind::connect, " 123 456\t"},
      {R"({"t":"connect","id":123456789})", Kind::connect, ""},
      {R"({"t":"connect","id":null})", Kind::connect, ""},
      {R"({"t":"connect"})", Kind::connect, ""},
      {R"({"t":"signal"})", Kind::signal},
      {R"({"t":"signal","data":null})", Kind::signal},
      {R"({"t":"signal","data":{"proof":"p","offer":"o"},"extra":true})", Kind::signal, "", R"({"offer":"o","proof":"p"})"},
      {R"({"t":"signal","data":"answer","to":7,"from":1})", Kind::signal, "", R"("answer")", 7},
      {R"({"t":"signal","data":1,"to":0})", Kind::signal, "", "1", 0},
      {R"({"t":"signal","to":18446744073709551615})", Kind::signal, "", "null", 18446744073709551615ULL},
      // "to" that names no connection: not a JSON integer, or negative.
      {R"({"t":"signal","to":-1})", Kind::signal},
      {R"({"t":"signal","to":1.5})", Kind::signal},
      {R"({"t":"signal","to":1.0})", Kind::signal},
      {R"({"t":"signal","to":"7"})", Kind::signal},
      {R"({"t":"signal","to":null})", Kind::signal},
      {R"({"t":"signal","to":[7]})", Kind::signal},
      {R"({"t":"signal","to":18446744073709551616})", Kind::signal},
      // Ignored: kinds the hub does not handle, and more than one JSON value.
      {R"({"t":"register"} {})", Kind::ignored},
      {R"({"t":"Register"})", Kind::ignored},
      {R"({"t":"SIGNAL"})", Kind::ignored},
      {R"({"t":"registered","id":"1"})", Kind::ignored},
      {R"({"t":"connected","ice":[]})", Kind::ignored},
      {R"({"t":"error","msg":"x"})", Kind::ignored},
  };
  for (const auto& row : rows) {
    const auto got = read_hub_request(row.text);
    if (row.kind == Kind::ignored) {
      EXPECT_FALSE(got.has_value()) << row.text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << row.text;
    switch (row.kind) {
      case Kind::register_host:
        EXPECT_TRUE(std::holds_alternative<RegisterMessage>(*got)) << row.text;
        break;
      case Kind::connect:
        ASSERT_TRUE(std::holds_alternative<ConnectMessage>(*got)) << row.text;
        EXPECT_EQ(std::get<ConnectMessage>(*got).id, row.id) << row.text;
        break;
      case Kind::signal: {
        ASSERT_TRUE(std::holds_alternative<ClientSignal>(*got)) << row.text;
        const auto& signal = std::get<ClientSignal>(*got);
        EXPECT_EQ(core::to_compact(signal.data), row.data) << row.text;
        EXPECT_EQ(signal.to, row.to) << row.text;
        break;
      }
      case Kind::ignored:
        break;
    }
  }
}

TEST(SignalMessageRoundTrip, WrittenMessagesReadBack) {
  // A controller's offer, as the hub reads it and passes it on, reaches the host whole.
  const auto offer = read_hub_request(client_text(OfferMessage{"v=0\r\na=x\r\n", "p"}));
  ASSERT_TRUE(offer && std::holds_alternative<ClientSignal>(*offer));
  const auto relayed =
      read_host_message(hub_text(SignalToHost{std::get<ClientSignal>(*offer).data, 12, Json::array()}));
  ASSERT_TRUE(relayed);
  const auto& r = std::get<RelayedOffer>(*relayed);
  EXPECT_EQ(r.from, Json(12));
  EXPECT_EQ(r.offer, "v=0\r\na=x\r\n");
  EXPECT_EQ(r.proof, "p");
  EXPECT_EQ(r.ice, Json::array());

  // The host's replies name that controller, and reach it as answer and refusal.
  for (const bool refuse : {false, true}) {
    const ClientMessage reply = refuse ? ClientMessage{RefusalMessage{r.from, std::string(refusal_busy)}}
                                       : ClientMessage{AnswerMessage{r.from, "v=0\r\na=y\r\n"}};
    const auto read = read_hub_request(client_text(reply));
    ASSERT_TRUE(read && std::holds_alternative<ClientSignal>(*read));
    const auto& signal = std::get<ClientSignal>(*read);
    EXPECT_EQ(signal.to, std::optional<std::uint64_t>(12));
    auto answer = read_controller_message(hub_text(SignalToController{signal.data}));
    ASSERT_TRUE(answer.ok() && answer->has_value());
    if (refuse) {
      EXPECT_EQ(std::get<HostRefusal>(**answer).reason, refusal_busy);
    } else {
      EXPECT_EQ(std::get<HostAnswer>(**answer).answer, "v=0\r\na=y\r\n");
    }
  }

  // The hub's first answers, as each client reads them.
  const auto registered = read_host_message(hub_text(RegisteredMessage{"123456789"}));
  ASSERT_TRUE(registered);
  EXPECT_EQ(std::get<RegisteredMessage>(*registered).id, "123456789");
  auto connected = read_controller_message(hub_text(ConnectedMessage{Json::array()}));
  ASSERT_TRUE(connected.ok() && connected->has_value());
  EXPECT_EQ(std::get<ConnectedMessage>(**connected).ice, Json::array());
  auto refused = read_controller_message(hub_text(ServerError{std::string(error_unknown_id)}));
  ASSERT_TRUE(refused.ok() && refused->has_value());
  EXPECT_EQ(std::get<ServerError>(**refused).msg, error_unknown_id);
}

}  // namespace
}  // namespace tervol::protocol
