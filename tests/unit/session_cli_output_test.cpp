#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/cli_output.hpp"

namespace {

using namespace tervol;
using namespace tervol::session;
using namespace tervol::app;
using tervol::remote::ScreenInfo;

TEST(CliOutput, HostEvents) {
  struct Case {
    HostEvent event;
    std::string text;
  };
  const Case cases[] = {
      {session::host_event::Id{"123456789"}, "\n  ID:          123456789"},
      {session::host_event::Id{""}, "\n  ID:          "},
      {session::host_event::Id{"12\x1b[2J\n3"}, "\n  ID:          12\\x1b[2J\\n3"},  // from the server
      {session::host_event::Password{"ABC234"}, "  Contraseña:  ABC234\n\nEsperando conexión..."},
      {session::host_event::Status{"Intento de conexión con contraseña incorrecta (2/3)"},
       "[host] Intento de conexión con contraseña incorrecta (2/3)"},
      {session::host_event::ClientConnected{}, "[host] cliente conectado"},
      {session::host_event::Route{"relay (TURN)"}, "[host] ruta de la conexión: relay (TURN)"},
      {session::host_event::ClientDisconnected{}, "[host] cliente desconectado"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_event_text(c.event), c.text);
  }
}

TEST(CliOutput, ConnectEvents) {
  const std::vector<ScreenInfo> one{{"A", 0, 0, 1920, 1080, true}};
  const std::vector<ScreenInfo> three{{"A", 0, 0, 1920, 1080, true},
                                      {"B", 1920, 0, 1920, 1080, false},
                                      {"C", 3840, 0, 1280, 1024, false}};
  struct Case {
    ConnectEvent event;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {session::connect_event::Status{"Conectando con el servidor..."},
       "[estado] Conectando con el servidor..."},
      {session::connect_event::Connected{}, "[estado] conectado"},
      {session::connect_event::Route{"directa (P2P)"}, "[estado] ruta: directa (P2P)"},
      {session::connect_event::Disconnected{}, "[estado] desconectado"},
      {session::connect_event::Screens{std::nullopt, {}}, std::nullopt},
      {session::connect_event::Screens{0, one}, std::nullopt},
      {session::connect_event::Screens{0, three}, "[estado] el equipo remoto tiene 3 pantallas; se ve la 1"},
      {session::connect_event::Screens{2, three}, "[estado] el equipo remoto tiene 3 pantallas; se ve la 3"},
      {session::connect_event::Screens{std::nullopt, three},
       "[estado] el equipo remoto tiene 3 pantallas; se ve todas"},
      // The host's index is shown as given, even beyond its list.
      {session::connect_event::Screens{7, three}, "[estado] el equipo remoto tiene 3 pantallas; se ve la 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect_event_text(c.event), c.text);
  }
}

TEST(CliOutput, VideoStatistics) {
  struct Case {
    std::uint64_t frames, bytes;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {0, 0, std::nullopt},
      {0, 5000, std::nullopt},
      {40, 40 * 102400, "[video] 8.0 fps · 800 KB/s"},
      {1, 5119, "[video] 0.2 fps · 0 KB/s"},
      {75, 5120 * 3 + 5119, "[video] 15.0 fps · 3 KB/s"},
      {3, 0, "[video] 0.6 fps · 0 KB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_stats_line(c.frames, c.bytes), c.line) << c.frames << " " << c.bytes;
  }
}

TEST(CliOutput, ScreenFromEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::int64_t> index;
    bool invalid;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"2", 1, false},
      {" +2\t", 1, false},
      {"\xC2\xA0"
       "1\xE3\x80\x80",
       0, false},  // Unicode blanks around it
      {"todas", -1, false},
      {"ALL", -1, false},
      {" ToDaS ", -1, false},
      {"9223372036854775807", 9223372036854775806, false},
      {"0", std::nullopt, true},
      {"-1", std::nullopt, true},
      {"+", std::nullopt, true},
      {"-", std::nullopt, true},
      {"", std::nullopt, true},
      {"dos", std::nullopt, true},
      {"1.0", std::nullopt, true},
      {"1 2", std::nullopt, true},
      {"9223372036854775808", std::nullopt, true},
      {"-9223372036854775808", std::nullopt, true},
      {"all screens", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto got = parse_screen_env(c.value);
    EXPECT_EQ(got.index, c.index) << c.value.value_or("(unset)");
    EXPECT_EQ(got.invalid, c.invalid) << c.value.value_or("(unset)");
  }
}

TEST(CliOutput, ViewToken) {
  const std::regex form("^[0-9a-f]{32}$");
  std::set<std::string> seen;
  std::set<char> digits;
  for (int i = 0; i < 200; ++i) {
    const auto token = new_view_token();
    EXPECT_TRUE(std::regex_match(token, form)) << token;
    seen.insert(token);
    digits.insert(token.begin(), token.end());
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(digits.size(), 16u);  // every digit value turns up
  EXPECT_EQ(
      viewer_line("127.0.0.1:8090", "0123456789abcdef0123456789abcdef"),
      "[visor] abre http://127.0.0.1:8090/?t=0123456789abcdef0123456789abcdef en el navegador "
      "(ver y controlar la pantalla remota)");
  EXPECT_EQ(viewer_line("", "t"),
            "[visor] abre http:///?t=t en el navegador (ver y controlar la pantalla remota)");
}

}  // namespace
