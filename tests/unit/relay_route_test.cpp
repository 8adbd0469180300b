#include <gtest/gtest.h>

#include "session/relay_route.hpp"

namespace rtc = tervol::rtc;

using tervol::rtc::CandidatePair;
using tervol::session::route_kind_for;

TEST(RouteKind, names_the_selected_pair) {
  struct Row {
    std::optional<CandidatePair> pair;
    const char* text;
  };
  const Row rows[] = {
      {std::nullopt, "desconocida"},
      {CandidatePair{"relay", "host"}, "relay (TURN)"},
      {CandidatePair{"host", "relay"}, "relay (TURN)"},
      {CandidatePair{"srflx", "relay"}, "relay (TURN)"},
      {CandidatePair{"relay", "relay"}, "relay (TURN)"},
      {CandidatePair{"host", "host"}, "directa (P2P)"},
      {CandidatePair{"srflx", "prflx"}, "directa (P2P)"},
      {CandidatePair{"prflx", "host"}, "directa (P2P)"},
  };
  for (const auto& row : rows) EXPECT_EQ(route_kind_for(row.pair), row.text);
}
