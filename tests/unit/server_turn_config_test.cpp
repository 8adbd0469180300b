#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/settings.hpp"
#include "server/turn_config.hpp"
#include "server/turn_credentials.hpp"

namespace tervol::server {
namespace {

namespace ip = boost::asio::ip;

constexpr const char* secret16 = "0123456789abcdef";

struct FakeWorld {
  std::map<std::string, std::string> env;
  std::map<std::string, core::Result<std::vector<ip::address>>> answers;
  int lookups = 0;
  int pauses = 0;

  core::Result<std::optional<TurnConfig>> run() {
    auto env_fn = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    auto lookup = [this](const std::string& host) -> core::Result<std::vector<ip::address>> {
      ++lookups;
      auto it = answers.find(host);
      if (it == answers.end()) return core::Error("Host not found (authoritative)");
      return it->second;
    };
    auto pause = [this](std::chrono::seconds s) {
      EXPECT_EQ(s.count(), 3);
      ++pauses;
    };
    return turn_config_from(app::turn_text_from(env_fn), lookup, pause, 1000);
  }
};

std::string error_of(FakeWorld world) {
  auto r = world.run();
  return r ? std::string("(ok)") : r.error().text();
}

TEST(TurnConfig, NothingSetIsNoTurn) {
  FakeWorld world;
  auto r = world.run();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(TurnConfig, ErrorTable) {
  struct Row {
    std::map<std::string, std::string> env;
    const char* error;
  };
  const std::string listen_needs_ip =
      "RD_TURN_LISTEN necesita RD_TURN_PUBLIC_IP (la IP pública del servidor o un nombre DNS que apunte a ella)";
  const Row rows[] = {
      {{{"RD_TURN_URLS", "turn:x"}}, "RD_TURN_LISTEN/RD_TURN_URLS necesitan RD_TURN_SECRET"},
      {{{"RD_TURN_LISTEN", "0.0.0.0:3478"}}, "RD_TURN_LISTEN/RD_TURN_URLS necesitan RD_TURN_SECRET"},
      {{{"RD_TURN_SECRET", "0123456789abcde"}},
       "RD_TURN_SECRET es demasiado corto (mínimo 16 caracteres; usa p. ej. `openssl rand -hex 24`)"},
      {{{"RD_TURN_SECRET", secret16}}, "define RD_TURN_URLS (coturn externo) o RD_TURN_LISTEN (TURN integrado)"},
      {{{"RD_TURN_SECRET", secret16}, {"RD_TURN_URLS", "udp:x"}},
       "URL TURN inválida «udp:x» (debe empezar por turn: o turns:)"},
      {{{"RD_TURN_SECRET", secret16}, {"RD_TURN_URLS", "turn:a, TURN:b"}},
       "URL TURN inválida «TURN:b» (debe empezar por turn: o turns:)"},
      {{{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}}, listen_needs_ip.c_str()},
      {{{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "a_b.example"}},
       "RD_TURN_PUBLIC_IP «a_b.example» no es ni una IP ni un nombre de host válido"},
      {{{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "0.0.0.0"}},
       "RD_TURN_PUBLIC_IP «0.0.0.0» no es una dirección a la que puedan llegar los clientes"},
      {{{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "[::]"}},
       "RD_TURN_PUBLIC_IP «[::]» no es una dirección a la que puedan llegar los clientes"},
      {{{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "224.0.0.1"}},
       "RD_TURN_PUBLIC_IP «224.0.0.1» no es una dirección a la que puedan llegar los clientes"},
      {{{"RD_TURN_SECRET", secret16},
        {"RD_TURN_LISTEN", "0.0.0.0:3478"},
        {"RD_TURN_PUBLIC_IP", std::string(64, 'a') + ".example"}},
       nullptr},  // checked below: a 64-character label is rejected
      {{{"RD_TURN_SECRET", secret16},
        {"RD_TURN_LISTEN", "0.0.0.0:3478"},
        {"RD_TURN_PUBLIC_IP", "192.0.2.1"},
        {"RD_TURN_PORTS", "1000"}},
       "RD_TURN_PORTS debe ser MIN-MAX"},
      {{{"RD_TURN_SECRET", secret16},
        {"RD_TURN_LISTEN", "0.0.0.0:3478"},
        {"RD_TURN_PUBLIC_IP", "192.0.2.1"},
        {"RD_TURN_PORTS", "2000-1000"}},
       "RD_TURN_PORTS inválido"},
      {{{"RD_TURN_SECRET", secret16},
        {"RD_TURN_LISTEN", "0.0.0.0:3478"},
        {"RD_TURN_PUBLIC_IP", "192.0.2.1"},
        {"RD_TURN_PORTS", "0-10"}},
       "RD_TURN_PORTS inválido"},
      {{{"RD_TURN_SECRET", secret16},
        {"RD_TURN_LISTEN", "0.0.0.0:3478"},
        {"RD_TURN_PUBLIC_IP", "192.0.2.1"},
        {"RD_TURN_PORTS", "1000-70000"}},
       "RD_TURN_PORTS inválido: número demasiado grande para un puerto"},
      {{{"RD_TURN_SECRET", secret16},
        {"RD_TURN_LISTEN", "0.0.0.0:3478"},
        {"RD_TURN_PUBLIC_IP", "192.0.2.1"},
        {"RD_TURN_PORTS", "-10"}},
       "RD_TURN_PORTS inválido: no se puede leer un número de un texto vacío"},
      {{{"RD_TURN_SECRET", secret16},
        {"RD_TURN_LISTEN", "0.0.0.0:3478"},
        {"RD_TURN_PUBLIC_IP", "192.0.2.1"},
        {"RD_TURN_PORTS", "1x-10"}},
       "RD_TURN_PORTS inválido: carácter no válido en el número"},
  };
  for (const auto& row : rows) {
    FakeWorld world;
    world.env = row.env;
    auto text = error_of(world);
    if (row.error) {
      EXPECT_EQ(text, row.error);
    } else {
      EXPECT_TRUE(text.starts_with("RD_TURN_PUBLIC_IP «")) << text;
      EXPECT_TRUE(text.ends_with("» no es ni una IP ni un nombre de host válido")) << text;
    }
  }
}

TEST(TurnConfig, ExternalUrls) {
  FakeWorld world;
  world.env = {{"RD_TURN_SECRET", " 0123456789abcdef "}, {"RD_TURN_URLS", "turn:a:3478 ,, turns:b:5349?x=1 ,"}};
  auto r = world.run();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  const auto& c = **r;
  EXPECT_EQ(c.urls, (std::vector<std::string>{"turn:a:3478", "turns:b:5349?x=1"}));
  EXPECT_EQ(c.secret, " 0123456789abcdef ");  // kept exactly as set
  EXPECT_EQ(c.ttl_secs, 43200u);
  EXPECT_FALSE(c.integrated);
  EXPECT_EQ(describe_turn(c), "TURN externo: turn:a:3478, turns:b:5349?x=1; credenciales válidas 12 h");
}

TEST(TurnConfig, UrlsOfOnlyCommasGiveAnEmptyList) {
  FakeWorld world;
  world.env = {{"RD_TURN_SECRET", secret16}, {"RD_TURN_URLS", " , ,"}};
  auto r = world.run();
  ASSERT_TRUE(r && r->has_value());
  EXPECT_TRUE((*r)->urls.empty());
}

TEST(TurnConfig, Lifetime) {
  struct Row {
    const char* ttl;
    std::uint64_t secs;
    const char* hours;
  };
  const Row rows[] = {
      {"3600", 3600, "1"},         {"+3600", 3600, "1"},
      {" 3600", 43200, "12"},      {"-1", 43200, "12"},
      {"1e3", 43200, "12"},        {"18446744073709551616", 43200, "12"},
      {"0", 0, "0"},               {"18446744073709551615", 18446744073709551615ULL, "5124095576030431"},
  };
  for (const auto& row : rows) {
    FakeWorld world;
    world.env = {{"RD_TURN_SECRET", secret16}, {"RD_TURN_URLS", "turn:x"}, {"RD_TURN_TTL", row.ttl}};
    auto r = world.run();
    ASSERT_TRUE(r && r->has_value()) << row.ttl;
    EXPECT_EQ((*r)->ttl_secs, row.secs) << row.ttl;
    EXPECT_EQ(describe_turn(**r), std::string("TURN externo: turn:x; credenciales válidas ") + row.hours + " h");
  }
}

TEST(TurnConfig, IntegratedWithLiteralAddresses) {
  struct Row {
    const char* public_ip;
    const char* listen;
    const char* url;
    const char* ip;
  };
  const Row rows[] = {
      {"192.0.2.1", "0.0.0.0:3478", "turn:192.0.2.1:3478?transport=udp", "192.0.2.1"},
      {" 192.0.2.1 ", "0.0.0.0:3478", "turn:192.0.2.1:3478?transport=udp", "192.0.2.1"},
      {"[::1]", "[::]:3479", "turn:[::1]:3479?transport=udp", "::1"},
      {"2001:db8::5", "3478", "turn:[2001:db8::5]:3478?transport=udp", "2001:db8::5"},
  };
  for (const auto& row : rows) {
    FakeWorld world;
    world.env = {{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", row.listen}, {"RD_TURN_PUBLIC_IP", row.public_ip}};
    auto r = world.run();
    ASSERT_TRUE(r && r->has_value()) << row.public_ip;
    const auto& c = **r;
    ASSERT_TRUE(c.integrated);
    EXPECT_EQ(c.urls, std::vector<std::string>{row.url});
    EXPECT_FALSE(c.integrated->public_host);
    EXPECT_EQ(c.integrated->public_address->get().ip.to_string(), row.ip);
    EXPECT_EQ(c.integrated->public_address->get().resolved_at, 1000u);
    EXPECT_EQ(c.integrated->min_port, 49152);
    EXPECT_EQ(c.integrated->max_port, 49999);
    EXPECT_EQ(world.lookups, 0);
    EXPECT_EQ(describe_turn(c), std::string("TURN integrado en UDP ") + row.listen + " (IP pública " + row.ip +
                                    ", puertos de relé 49152-49999); credenciales válidas 12 h");
  }
}

TEST(TurnConfig, PortRanges) {
  struct Row {
    const char* ports;
    std::uint16_t min, max;
  };
  const Row rows[] = {{"1000 - 2000", 1000, 2000}, {"+1-+1", 1, 1}, {"   ", 49152, 49999}, {"1-65535", 1, 65535}};
  for (const auto& row : rows) {
    FakeWorld world;
    world.env = {{"RD_TURN_SECRET", secret16},
                 {"RD_TURN_LISTEN", "0.0.0.0:3478"},
                 {"RD_TURN_PUBLIC_IP", "192.0.2.1"},
                 {"RD_TURN_PORTS", row.ports}};
    if (std::string(row.ports).find_first_not_of(' ') == std::string::npos) world.env.erase("RD_TURN_PORTS");
    auto r = world.run();
    ASSERT_TRUE(r && r->has_value()) << row.ports;
    EXPECT_EQ((*r)->integrated->min_port, row.min);
    EXPECT_EQ((*r)->integrated->max_port, row.max);
  }
}

TEST(TurnConfig, AllowPrivateIsASwitch) {
  struct Row {
    std::optional<std::string> value;
    bool on;
  };
  const Row rows[] = {{std::nullopt, false}, {"1", true},   {"si", true},  {"true", true},
                      {"0", false},          {"no", false}, {"TRUE", false}, {" 1", false}};
  for (const auto& row : rows) {
    FakeWorld world;
    world.env = {{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "192.0.2.1"}};
    if (row.value) world.env["RD_TURN_ALLOW_PRIVATE"] = *row.value;
    auto r = world.run();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->integrated->allow_private, row.on) << row.value.value_or("(unset)");
  }
}

TEST(TurnConfig, DnsNameIsResolvedPreferringIpv4) {
  FakeWorld world;
  world.env = {{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "Turn.Example.ORG.."}};
  world.answers.emplace("turn.example.org", std::vector<ip::address>{ip::make_address("2001:db8::1"),
                                                                     ip::make_address("192.0.2.9")});
  auto r = world.run();
  ASSERT_TRUE(r && r->has_value());
  const auto& in = *(*r)->integrated;
  EXPECT_EQ(in.public_host, "turn.example.org");
  EXPECT_EQ(in.public_address->get().ip.to_string(), "192.0.2.9");
  EXPECT_EQ((*r)->urls, std::vector<std::string>{"turn:turn.example.org:3478?transport=udp"});
  EXPECT_EQ(world.lookups, 1);
  EXPECT_EQ(describe_turn(**r),
            "TURN integrado en UDP 0.0.0.0:3478 (IP pública turn.example.org → 192.0.2.9 (resuelto a las 00:16:40 "
            "UTC), puertos de relé 49152-49999); credenciales válidas 12 h");
  in.public_address->update([](PublicAddress& a) { a.last_failure = "no se pudo resolver «x»: boom"; });
  EXPECT_NE(describe_turn(**r).find("; último intento fallido: no se pudo resolver «x»: boom, se mantiene la IP anterior, puertos de relé"),
            std::string::npos);
}

TEST(TurnConfig, OnlyIpv6AnswerIsUsed) {
  FakeWorld world;
  world.env = {{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "v6.example"}};
  world.answers.emplace("v6.example", std::vector<ip::address>{ip::make_address("2001:db8::7")});
  auto r = world.run();
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->integrated->public_address->get().ip.to_string(), "2001:db8::7");
}

TEST(TurnConfig, UnresolvableNameFailsAfterSixAttempts) {
  FakeWorld world;
  world.env = {{"RD_TURN_SECRET", secret16}, {"RD_TURN_LISTEN", "0.0.0.0:3478"}, {"RD_TURN_PUBLIC_IP", "nowhere.example"}};
  EXPECT_EQ(error_of(world), "RD_TURN_PUBLIC_IP: «nowhere.example» no se resuelve al arrancar (no se pudo resolver "
                             "«nowhere.example»: Host not found (authoritative))");
  FakeWorld counted = world;
  (void)counted.run();
  EXPECT_EQ(counted.lookups, 6);
  EXPECT_EQ(counted.pauses, 5);

  FakeWorld empty = world;
  empty.answers.emplace("nowhere.example", std::vector<ip::address>{});
  EXPECT_EQ(error_of(empty), "RD_TURN_PUBLIC_IP: «nowhere.example» no se resuelve al arrancar («nowhere.example» no "
                             "tiene direcciones)");
}

TEST(TurnConfig, ResolveInterval) {
  struct Row {
    std::optional<std::string> value;
    long long secs;
  };
  const Row rows[] = {{std::nullopt, 60}, {"", 60},    {"abc", 60}, {"5", 10},
                      {" 30 ", 30},       {"+45", 45}, {"10", 10},  {"-5", 60}};
  for (const auto& row : rows) EXPECT_EQ(turn_resolve_interval_from(row.value).count(), row.secs);
}

TEST(IceServers, CredentialTable) {
  TurnConfig config;
  config.urls = {"turn:127.0.0.1:3478"};
  config.secret = secret16;
  config.ttl_secs = 3600;
  const std::string own = "1f2e3d4c5b6a7988";
  auto list = ice_servers_json(config, 1700000000, own);
  ASSERT_EQ(list.size(), 1u);
  // The REST form with a name of its own after the expiry; the MAC covers the whole user name.
  EXPECT_EQ(list[0]["username"], "1700003600:1f2e3d4c5b6a7988");
  EXPECT_EQ(list[0]["credential"], "2b3oWPFOC9rq/zwWhShtEX3cQ3o=");
  EXPECT_EQ(list[0]["urls"], core::Json::array({"turn:127.0.0.1:3478"}));
  EXPECT_EQ(list[0].size(), 3u);

  // A huge lifetime saturates at the largest expiry instead of wrapping around.
  config.ttl_secs = 18446744073709551615ULL;
  auto huge = ice_servers_json(config, 1700000000, own);
  EXPECT_EQ(huge[0]["username"], "18446744073709551615:1f2e3d4c5b6a7988");
  EXPECT_EQ(huge[0]["credential"], "qaD7XTjfTVNIC9DoWH2/ogo6paM=");

  // A clock before 1970 gives no servers.
  EXPECT_EQ(ice_servers_json(config, std::nullopt, own), core::Json::array());
}

TEST(IceServers, EveryCredentialHasAUserNameOfItsOwn) {
  TurnConfig config;
  config.urls = {"turn:127.0.0.1:3478"};
  config.secret = secret16;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = ice_servers_json(config)[0]["username"];
    const auto colon = name.find(':');
    ASSERT_NE(colon, std::string::npos) << name;
    EXPECT_EQ(name.size() - colon - 1, 16u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);  // all in the same second, all different
}

TEST(IceServers, ListOfOptionalConfig) {
  EXPECT_EQ(ice_server_list(nullptr), core::Json::array());
  auto config = std::make_shared<TurnConfig>();
  config->urls = {"turn:a", "turns:b"};
  config->secret = secret16;
  auto list = ice_server_list(config);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["urls"].size(), 2u);
  EXPECT_EQ(list[0]["credential"].get<std::string>().size(), 28u);
}

}  // namespace
}  // namespace tervol::server
