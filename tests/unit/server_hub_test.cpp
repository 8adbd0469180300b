#include <gtest/gtest.h>

#include <deque>

#include "server/clock.hpp"
#include "server/server_state.hpp"
#include "server/signalling_session.hpp"

namespace tervol::server {
namespace {

namespace ip = boost::asio::ip;

TEST(Clock, FormatHms) {
  struct Row {
    std::uint64_t secs;
    const char* text;
  };
  const Row rows[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3661, "01:01:01"}, {86399, "23:59:59"},
                      {86400, "00:00:00"}, {1741219199, "23:59:59"}, {18446744073709551615ULL, "07:00:15"}};
  for (const auto& row : rows) EXPECT_EQ(format_hms(row.secs), row.text) << row.secs;
}

TEST(ServerState, InitialValues) {
  auto s = new_server_state();
  EXPECT_TRUE(s.event_log.empty());
  EXPECT_TRUE(s.connections.empty());
  EXPECT_TRUE(s.hosts.empty());
  EXPECT_EQ(s.hosts_registered, 0u);
  EXPECT_EQ(s.connect_requests, 0u);
  EXPECT_FALSE(s.turn);
  EXPECT_EQ(s.max_attempts, 10u);
  EXPECT_TRUE(s.registration);
}

TEST(ServerState, EventLogKeepsNewestHundredFirst) {
  auto s = new_server_state();
  for (int i = 1; i <= 101; ++i) log_event(s, "linea " + std::to_string(i), 3600 + static_cast<std::uint64_t>(i));
  ASSERT_EQ(s.event_log.size(), 100u);
  EXPECT_EQ(s.event_log.front(), "01:01:41 UTC  linea 101");
  EXPECT_EQ(s.event_log.back(), "01:00:02 UTC  linea 2");
}

TEST(ServerState, HostIdDraw) {
  auto s = new_server_state();
  // Values whose low product bits exceed 3599999999 are drawn again (4 × 900000000 =
  // 3600000000); the rest map onto 100000000..999999999.
  std::deque<std::uint32_t> draws = {4u, 0u};
  auto next = [&] {
    auto v = draws.front();
    draws.pop_front();
    return v;
  };
  EXPECT_EQ(draw_host_id(s, next), "100000000");
  EXPECT_TRUE(draws.empty());
  draws = {0xFFFFFFFFu};
  EXPECT_EQ(draw_host_id(s, next), "999999999");

  // A drawn ID already in use is drawn again.
  s.hosts.emplace("100000000", HostEntry{});
  draws = {0u, 0x80000000u};
  EXPECT_EQ(draw_host_id(s, next), "550000000");

  // The secure source: always nine digits, in range.
  for (int i = 0; i < 200; ++i) {
    auto id = draw_host_id(s);
    ASSERT_EQ(id.size(), 9u);
    EXPECT_GE(std::stoull(id), 100000000ull);
    EXPECT_LE(std::stoull(id), 999999999ull);
  }
}

class Hub : public ::testing::Test {
 protected:
  struct Client {
    SignallingSession session;
    SessionReceiver inbox;
  };

  // A connection as the WebSocket side sets it up: entry in the state, own sending end.
  Client open(std::uint64_t conn, const char* address = "192.0.2.10") {
    auto [sender, receiver] = make_session_queue();
    {
      std::lock_guard lock(handle_->mutex);
      handle_->state.connections.emplace(conn, ConnectionEntry{sender, std::nullopt});
    }
    Client c;
    c.session.conn = conn;
    c.session.peer = ip::tcp::endpoint(ip::make_address(address), 40000);
    c.session.queue = std::move(sender);
    c.session.state = handle_;
    c.inbox = std::move(receiver);
    return c;
  }

  static std::vector<std::string> texts(Client& c) {
    std::vector<std::string> result;
    for (int i = 0; i < 100; ++i) {
      auto m = c.inbox.try_recv();
      if (!m) break;
      result.push_back(m->kind == OutMessage::Kind::close ? "(close)" : m->text);
    }
    return result;
  }

  static SessionStep say(Client& c, const std::string& text) { return handle_text_message(c.session, text); }

  std::string register_host(Client& host) {
    EXPECT_EQ(say(host, R"({"t":"register"})"), SessionStep::go_on);
    auto answer = texts(host);
    EXPECT_EQ(answer.size(), 1u);
    auto json = core::parse_json(answer.at(0));
    return json->at("id").get<std::string>();
  }

  // A controller connection whose "connect" found the host `id` (its answer already read).
  Client connected_controller(std::uint64_t conn, const std::string& id) {
    auto controller = open(conn);
    say(controller, R"({"t":"connect","id":")" + id + R"("})");
    (void)texts(controller);
    return controller;
  }

  ServerState& state() { return handle_->state; }

  ServerHandle handle_ = new_server_handle();
};

TEST_F(Hub, RegisterAnswersOnceWithNineDigits) {
  auto host = open(1, "192.0.2.10");
  std::string id = register_host(host);
  EXPECT_EQ(id.size(), 9u);
  EXPECT_TRUE(host.session.registered);
  EXPECT_EQ(state().hosts.at(id).conn, 1u);
  EXPECT_EQ(state().hosts_registered, 1u);
  ASSERT_EQ(state().event_log.size(), 1u);
  EXPECT_TRUE(state().event_log.front().ends_with(" UTC  Host registrado " + id + " desde 192.0.2.10"));
  // A second "register" changes nothing and is not answered.
  EXPECT_EQ(say(host, R"({"t":"register"})"), SessionStep::go_on);
  EXPECT_TRUE(texts(host).empty());
  EXPECT_EQ(state().hosts.size(), 1u);
}

TEST_F(Hub, RegisteredAnswerIsCompactWithSortedKeys) {
  auto host = open(1);
  say(host, R"( { "t" : "register" , "extra": [1,2] } )");
  auto answer = texts(host);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0], R"({"id":")" + state().hosts.begin()->first + R"(","t":"registered"})");
}

TEST_F(Hub, RegistrationSwitchedOff) {
  auto host = open(1);
  state().registration = false;
  say(host, R"({"t":"register"})");
  EXPECT_EQ(texts(host), std::vector<std::string>{R"({"msg":"registro de hosts deshabilitado","t":"error"})"});
  EXPECT_FALSE(host.session.registered);
  state().registration = true;
  say(host, R"({"t":"register"})");
  EXPECT_EQ(texts(host).size(), 1u);
  EXPECT_TRUE(host.session.registered);
}

TEST_F(Hub, IgnoredMessages) {
  auto c = open(1);
  for (const char* text : {"", "not json", "[1,2]", "\"register\"", R"({"t":1})", R"({"T":"register"})",
                           R"({"t":"Register"})", R"({"t":"other"})", R"({"t":"signal","data":1})"}) {
    EXPECT_EQ(say(c, text), SessionStep::go_on);
    EXPECT_TRUE(texts(c).empty()) << text;
  }
  EXPECT_TRUE(state().hosts.empty());
}

TEST_F(Hub, ConnectAnswers) {
  auto host = open(1);
  std::string id = register_host(host);
  auto controller = open(2, "2001:db8::2");
  say(controller, R"({"t":"connect","id":"000000000"})");
  say(controller, R"({"t":"connect","id":)" + id.substr(0, 3) + "}");
  say(controller, R"({"t":"connect"})");
  EXPECT_EQ(texts(controller), std::vector<std::string>(3, R"({"msg":"ID no encontrado","t":"error"})"));
  EXPECT_FALSE(controller.session.target);
  say(controller, R"({"t":"connect","id":")" + id + R"("})");
  EXPECT_EQ(texts(controller), std::vector<std::string>{R"({"ice":[],"t":"connected"})"});
  EXPECT_EQ(controller.session.target, 1u);
  EXPECT_EQ(state().connections.at(2).target, 1u);
  EXPECT_EQ(state().connect_requests, 1u);
  EXPECT_TRUE(state().event_log.front().ends_with("UTC  Cliente 2001:db8::2 solicita conexión a " + id));
  EXPECT_EQ(controller.session.attempts, 4u);
}

TEST_F(Hub, ConnectCarriesTurnCredentials) {
  auto turn = std::make_shared<TurnConfig>();
  turn->urls = {"turn:127.0.0.1:3478"};
  turn->secret = "0123456789abcdef";
  state().turn = turn;
  auto host = open(1);
  std::string id = register_host(host);
  auto controller = open(2);
  say(controller, R"({"t":"connect","id":")" + id + R"("})");
  auto answer = core::parse_json(texts(controller).at(0));
  ASSERT_EQ(answer->at("ice").size(), 1u);
  EXPECT_EQ(answer->at("ice")[0].at("urls"), core::Json::array({"turn:127.0.0.1:3478"}));
}

TEST_F(Hub, AttemptLimitEndsTheSession) {
  auto host = open(1);
  std::string id = register_host(host);
  auto controller = open(2);
  for (int i = 0; i < 10; ++i) {
    std::string text = i % 2 ? R"({"t":"connect","id":")" + id + R"("})" : R"({"t":"connect","id":"x"})";
    EXPECT_EQ(say(controller, text), SessionStep::go_on) << i;
  }
  EXPECT_EQ(texts(controller).size(), 10u);
  EXPECT_EQ(say(controller, R"({"t":"connect","id":")" + id + R"("})"), SessionStep::end);
  EXPECT_EQ(texts(controller), std::vector<std::string>{R"({"msg":"demasiados intentos","t":"error"})"});
}

TEST_F(Hub, LoweredLimitAppliesToTheNextConnect) {
  auto controller = open(2);
  say(controller, R"({"t":"connect","id":"x"})");
  say(controller, R"({"t":"connect","id":"x"})");
  state().max_attempts = 2;
  EXPECT_EQ(say(controller, R"({"t":"connect","id":"x"})"), SessionStep::end);
}

TEST_F(Hub, RegisteredConnectionsNeitherConnectNorCount) {
  auto host = open(1);
  std::string id = register_host(host);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(say(host, R"({"t":"connect","id":")" + id + R"("})"), SessionStep::go_on);
  EXPECT_TRUE(texts(host).empty());
  EXPECT_EQ(host.session.attempts, 0u);
}

TEST_F(Hub, SignalsTravelBothWays) {
  auto host = open(1);
  std::string id = register_host(host);
  auto controller = open(7);
  auto stranger = open(8);
  say(controller, R"({"t":"connect","id":")" + id + R"("})");
  (void)texts(controller);

  say(controller, R"({"t":"signal","data":{"sdp":"v=0","type":"offer"},"to":99})");
  EXPECT_EQ(texts(host),
            std::vector<std::string>{R"({"data":{"sdp":"v=0","type":"offer"},"from":7,"ice":[],"t":"signal"})"});
  say(controller, R"({"t":"signal"})");
  EXPECT_EQ(texts(host), std::vector<std::string>{R"({"data":null,"from":7,"ice":[],"t":"signal"})"});

  // The host's answer reaches the controller only through a valid "to".
  for (const char* to : {R"("7")", "-7", "7.0", "7e0", "8", "99", "18446744073709551616", "null"}) {
    say(host, std::string(R"({"t":"signal","data":"x","to":)") + to + "}");
    EXPECT_TRUE(texts(controller).empty()) << to;
    EXPECT_TRUE(texts(stranger).empty()) << to;
  }
  say(host, R"({"t":"signal","data":"answer","to":7,"from":1})");
  EXPECT_EQ(texts(controller), std::vector<std::string>{R"({"data":"answer","t":"signal"})"});
  say(host, R"({"t":"signal","to":7})");
  EXPECT_EQ(texts(controller), std::vector<std::string>{R"({"data":null,"t":"signal"})"});
}

// Data nested past the limit is malformed: dropped like bad JSON, and the hub goes on.
TEST_F(Hub, DeeplyNestedSignalIsDropped) {
  auto host = open(1);
  std::string id = register_host(host);
  auto controller = connected_controller(7, id);
  const auto nested = [](std::size_t depth) {
    return R"({"t":"signal","data":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  for (std::size_t depth : {core::max_json_depth + 1, std::size_t{100000}}) {
    EXPECT_EQ(say(controller, nested(depth)), SessionStep::go_on) << depth;
    EXPECT_TRUE(texts(host).empty()) << depth;
  }
  say(controller, nested(core::max_json_depth - 1));
  EXPECT_EQ(texts(host).size(), 1u);
}

TEST_F(Hub, SignalAfterTheHostLeftIsDropped) {
  auto host = open(1);
  std::string id = register_host(host);
  auto controller = connected_controller(2, id);
  {
    std::lock_guard lock(handle_->mutex);
    state().connections.erase(1);
    release_host_ids(state(), 1);
  }
  EXPECT_TRUE(state().hosts.empty());
  say(controller, R"({"t":"signal","data":1})");
  EXPECT_TRUE(texts(controller).empty());
  EXPECT_TRUE(texts(host).empty());
  say(controller, R"({"t":"connect","id":")" + id + R"("})");
  EXPECT_EQ(texts(controller), std::vector<std::string>{R"({"msg":"ID no encontrado","t":"error"})"});
}

TEST_F(Hub, ControllerThatRegistersActsOnlyAsHost) {
  auto host = open(1);
  std::string id = register_host(host);
  auto both = open(2);
  say(both, R"({"t":"connect","id":")" + id + R"("})");
  (void)texts(both);
  register_host(both);
  say(both, R"({"t":"signal","data":1})");
  EXPECT_TRUE(texts(host).empty());
}

TEST_F(Hub, KickHost) {
  auto host = open(1);
  std::string id = register_host(host);
  auto log_size = state().event_log.size();
  EXPECT_FALSE(kick_host(state(), "123"));
  EXPECT_EQ(state().event_log.size(), log_size);

  EXPECT_TRUE(kick_host(state(), id));
  EXPECT_TRUE(state().hosts.empty());
  EXPECT_FALSE(state().connections.contains(1));
  EXPECT_TRUE(state().event_log.front().ends_with("UTC  Admin expulsó al host " + id));
  EXPECT_EQ(texts(host), std::vector<std::string>{"(close)"});
}

TEST_F(Hub, ReleaseHostIdsTouchesOnlyThatConnection) {
  state().hosts.emplace("111111111", HostEntry{{}, 1, 0});
  state().hosts.emplace("222222222", HostEntry{{}, 2, 0});
  state().hosts.emplace("333333333", HostEntry{{}, 1, 0});
  release_host_ids(state(), 1);
  ASSERT_EQ(state().hosts.size(), 1u);
  EXPECT_TRUE(state().hosts.contains("222222222"));
}

}  // namespace
}  // namespace tervol::server
