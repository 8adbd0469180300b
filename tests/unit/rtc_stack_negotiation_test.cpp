// The offer/answer rules of the own stack's connections: which step may follow which, the DTLS
// role each a=setup gives us, and what our descriptions say.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/rtc_stack/peer_negotiation.hpp"

namespace tervol::rtc_stack {
namespace {

TEST(RtcStackNegotiation, StepsFollowOfferThenAnswer) {
  struct Case {
    const char* name;
    NegotiationState state;
    bool answer_allowed, local_offer, local_answer, remote_offer, remote_answer;
  };
  const std::vector<Case> cases = {
      {"fresh", {}, false, false, false, true, false},
      {"offer created", {true, true, false, false, rtc::SdpType::offer}, false, true, false, false, false},
      {"our offer set", {true, true, true, false, rtc::SdpType::offer}, false, false, false, false, true},
      {"peer's offer set", {true, false, false, true, rtc::SdpType::offer}, true, false, true, false, false},
      {"our answer set", {true, false, true, true, rtc::SdpType::offer}, true, false, false, false, false},
      {"peer's answer set", {true, true, true, true, rtc::SdpType::answer}, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(may_answer(c.state), c.answer_allowed);
    EXPECT_EQ(may_set_local(c.state, true), c.local_offer);
    EXPECT_EQ(may_set_local(c.state, false), c.local_answer);
    EXPECT_EQ(may_set_remote(c.state, true), c.remote_offer);
    EXPECT_EQ(may_set_remote(c.state, false), c.remote_answer);
  }
}

TEST(RtcStackNegotiation, DtlsRoleFollowsThePeersSetup) {
  struct Case {
    rtc::SdpType remote_type;
    SdpSetup remote_setup;
    DtlsRole ours;
  };
  const std::vector<Case> cases = {
      {rtc::SdpType::offer, SdpSetup::actpass, DtlsRole::client},
      {rtc::SdpType::offer, SdpSetup::passive, DtlsRole::client},
      {rtc::SdpType::offer, SdpSetup::active, DtlsRole::server},
      {rtc::SdpType::answer, SdpSetup::active, DtlsRole::server},
      {rtc::SdpType::answer, SdpSetup::actpass, DtlsRole::server},
      {rtc::SdpType::answer, SdpSetup::passive, DtlsRole::client},
  };
  for (const auto& c : cases) {
    const bool in_offer = c.remote_type == rtc::SdpType::offer;
    SCOPED_TRACE(std::string(to_string(c.remote_setup)) + (in_offer ? " in an offer" : " in an answer"));
    EXPECT_EQ(our_dtls_role(c.remote_type, c.remote_setup), c.ours);
  }
}

TEST(RtcStackNegotiation, OurDescriptionCarriesTheGatheredCandidatesAndTheAnswerersRole) {
  auto certificate = Certificate::local();
  ASSERT_TRUE(certificate) << certificate.error().text();
  const IceLocalDescription gathered{"ufrag", "passwordpasswordpassword",
                                     {"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"}};
  const auto ours = our_sdp(rtc::SdpType::offer, gathered, *certificate.value(), std::nullopt);
  EXPECT_EQ(ours.setup, SdpSetup::actpass);
  EXPECT_EQ(ours.candidates, std::vector<std::string>{"1 1 UDP 2015363327 127.0.0.1 40000 typ host"});
  EXPECT_TRUE(ours.end_of_candidates);
  EXPECT_EQ(ours.max_message_size, announced_max_message_size);
  EXPECT_EQ(ice_candidate_lines(ours), gathered.candidates);
  auto fingerprint = peer_fingerprint(ours);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint.value(), certificate.value()->fingerprint());

  SessionSdp peers_offer;
  peers_offer.mid = "data";
  peers_offer.sctp_port = 5001;
  const auto answered = our_sdp(rtc::SdpType::answer, gathered, *certificate.value(), peers_offer);
  EXPECT_EQ(answered.setup, SdpSetup::active);
  EXPECT_EQ(answered.mid, "data");
  EXPECT_EQ(sctp_options(peers_offer).remote_port, 5001);
}

}  // namespace
}  // namespace tervol::rtc_stack
