// Session descriptions of the own WebRTC stack: what Chromium, Firefox and GStreamer's webrtcbin
// send reads to the fields the connection needs, what we write reads back the same, and what is
// refused is refused with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtc_stack/sdp.hpp"

namespace tervol::rtc_stack {
namespace {

// Made by headless Chromium: a peer connection with one data channel, gathering complete.
constexpr std::string_view chromium_offer =
    "v=0\r\n"
    "o=- 2012243357922674899 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:272896644 1 udp 2113937151 f6a6042e-2f80-4fb9-92b4-d8e3c55db054.local 58887 typ host "
    "generation 0 network-cost 999\r\n"
    "a=candidate:3676492644 1 udp 2113942271 23a0f374-eaad-46e4-9316-d4fc2f772f49.local 57057 typ host "
    "generation 0 network-cost 999\r\n"
    "a=ice-ufrag:YaWs\r\n"
    "a=ice-pwd:gg3D0tPsjD5bYgWFo/zUSyrU\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "CA:D7:7E:D6:E2:8F:F6:58:25:84:2D:9C:44:CA:7A:A0:8C:23:58:44:A9:36:49:94:83:08:E2:D2:33:54:E4:D7\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// Chromium's answer to the offer above (LF here; the reader takes either).
constexpr std::string_view chromium_answer =
    "v=0\n"
    "o=- 2541367441539952977 2 IN IP4 127.0.0.1\n"
    "s=-\n"
    "t=0 0\n"
    "a=group:BUNDLE 0\n"
    "a=extmap-allow-mixed\n"
    "a=msid-semantic: WMS\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
    "c=IN IP4 0.0.0.0\n"
    "a=candidate:2889994561 1 udp 2113937151 f6a6042e-2f80-4fb9-92b4-d8e3c55db054.local 39037 typ host "
    "generation 0 network-cost 999\n"
    "a=ice-ufrag:rQ1g\n"
    "a=ice-pwd:E27EkPE1JpksOsjxEKDl2hJZ\n"
    "a=ice-options:trickle\n"
    "a=fingerprint:sha-256 "
    "90:B9:60:BA:C2:D3:65:FF:30:EC:73:DA:C4:0C:9E:FB:68:D7:6E:E8:0E:01:11:81:C4:5F:37:B4:2B:E1:A3:95\n"
    "a=setup:active\n"
    "a=mid:0\n"
    "a=sctp-port:5000\n"
    "a=max-message-size:262144\n";

// Firefox's shape: fingerprint and ice-options at session level, end-of-candidates, its huge
// max-message-size.
constexpr std::string_view firefox_offer =
    "v=0\r\n"
    "o=mozilla...THIS_IS_SDPARTA-115.0 4955238223431245520 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=sendrecv\r\n"
    "a=fingerprint:sha-256 "
    "3F:8C:52:1B:0A:77:E1:9D:44:6B:2C:90:F3:11:AB:5E:08:C4:D2:67:93:1F:BA:40:6E:25:7C:D9:E8:03:B1:5A\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=ice-options:trickle\r\n"
    "a=msid-semantic:WMS *\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:0 1 UDP 2122252543 0f3a5c2e-7d41-4b8e-9a6c-51d2e7f80b34.local 50134 typ host\r\n"
    "a=candidate:1 1 TCP 2105524479 0f3a5c2e-7d41-4b8e-9a6c-51d2e7f80b34.local 9 typ host tcptype active\r\n"
    "a=sendrecv\r\n"
    "a=end-of-candidates\r\n"
    "a=ice-pwd:7b2f4e0c91a35d68e0f1c2b3a4d5e6f7\r\n"
    "a=ice-ufrag:9c1e5a7b\r\n"
    "a=mid:0\r\n"
    "a=setup:actpass\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:1073741823\r\n";

// Made by GStreamer 1.22's webrtcbin (an earlier version of this program): ice-options at session
// level, no max-message-size, TCP candidates.
constexpr std::string_view webrtcbin_offer =
    "v=0\r\n"
    "o=- 3886178605991022585 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=ice-options:trickle\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=setup:actpass\r\n"
    "a=ice-ufrag:+NHEqxgxNgoL4bJUDw//lPidxC9vxCS1\r\n"
    "a=ice-pwd:iXvJzlhWb7RB/2gay6z+pqAplIytr6/P\r\n"
    "a=mid:application0\r\n"
    "a=sctp-port:5000\r\n"
    "a=fingerprint:sha-256 "
    "93:CF:3B:43:56:07:CA:7E:E0:27:C4:53:7A:96:5B:A4:37:A0:A8:28:C3:7B:CE:BA:91:6B:C5:F1:55:21:4D:55\r\n"
    "a=candidate:1 1 UDP 2015363327 192.0.2.2 47835 typ host\r\n"
    "a=candidate:2 1 TCP 1015021823 192.0.2.2 9 typ host tcptype active\r\n"
    "a=candidate:3 1 TCP 1010827519 192.0.2.2 52187 typ host tcptype passive\r\n";

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// The sample without the line that starts with `prefix`.
std::string without(std::string_view text, std::string_view prefix) {
  std::string out(text);
  const auto at = out.find(prefix);
  EXPECT_NE(at, std::string::npos) << prefix;
  if (at != std::string::npos) out.erase(at, out.find('\n', at) + 1 - at);
  return out;
}

std::string candidates(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += "a=candidate:" + std::to_string(i) + " 1 udp 2113937151 192.0.2.1 " + std::to_string(40000 + i) +
           " typ host\r\n";
  }
  return out;
}

TEST(RtcStackSdp, ChromiumOfferReadsToItsFields) {
  const auto sdp = read_sdp(chromium_offer);
  ASSERT_TRUE(sdp.ok()) << sdp.error().text();
  EXPECT_EQ(sdp->ice_ufrag, "YaWs");
  EXPECT_EQ(sdp->ice_pwd, "gg3D0tPsjD5bYgWFo/zUSyrU");
  EXPECT_EQ(sdp->ice_options, std::vector<std::string>{"trickle"});
  EXPECT_EQ(sdp->fingerprint.algorithm, "sha-256");
  EXPECT_EQ(sdp->fingerprint.value,
            "CA:D7:7E:D6:E2:8F:F6:58:25:84:2D:9C:44:CA:7A:A0:8C:23:58:44:A9:36:49:94:83:08:E2:D2:33:54:E4:D7");
  EXPECT_EQ(sdp->setup, SdpSetup::actpass);
  EXPECT_EQ(sdp->mid, "0");
  EXPECT_EQ(sdp->sctp_port, 5000);
  EXPECT_EQ(sdp->max_message_size, 262144u);
  ASSERT_EQ(sdp->candidates.size(), 2u);
  EXPECT_EQ(sdp->candidates[0],
            "272896644 1 udp 2113937151 f6a6042e-2f80-4fb9-92b4-d8e3c55db054.local 58887 typ host generation 0 "
            "network-cost 999");
  EXPECT_FALSE(sdp->end_of_candidates);
}

TEST(RtcStackSdp, ChromiumAnswerTakesTheActiveRole) {
  const auto sdp = read_sdp(chromium_answer);
  ASSERT_TRUE(sdp.ok()) << sdp.error().text();
  EXPECT_EQ(sdp->setup, SdpSetup::active);
  EXPECT_EQ(sdp->ice_ufrag, "rQ1g");
  EXPECT_EQ(sdp->candidates.size(), 1u);
}

TEST(RtcStackSdp, FirefoxOfferInheritsSessionLevelAttributes) {
  const auto sdp = read_sdp(firefox_offer);
  ASSERT_TRUE(sdp.ok()) << sdp.error().text();
  EXPECT_EQ(sdp->ice_ufrag, "9c1e5a7b");
  EXPECT_EQ(sdp->ice_pwd, "7b2f4e0c91a35d68e0f1c2b3a4d5e6f7");
  EXPECT_EQ(sdp->ice_options, std::vector<std::string>{"trickle"});
  EXPECT_EQ(sdp->fingerprint.algorithm, "sha-256");
  EXPECT_EQ(sdp->fingerprint.value.substr(0, 5), "3F:8C");
  EXPECT_EQ(sdp->max_message_size, 1073741823u);
  EXPECT_EQ(sdp->candidates.size(), 2u);
  EXPECT_TRUE(sdp->end_of_candidates);
}

TEST(RtcStackSdp, WebrtcbinOfferWithoutMaxMessageSizeGets64KiB) {
  const auto sdp = read_sdp(webrtcbin_offer);
  ASSERT_TRUE(sdp.ok()) << sdp.error().text();
  EXPECT_EQ(sdp->mid, "application0");
  EXPECT_EQ(sdp->ice_ufrag, "+NHEqxgxNgoL4bJUDw//lPidxC9vxCS1");
  EXPECT_EQ(sdp->ice_options, std::vector<std::string>{"trickle"});
  EXPECT_EQ(sdp->max_message_size, sdp_default_max_message_size);
  ASSERT_EQ(sdp->candidates.size(), 3u);
  EXPECT_EQ(sdp->candidates[2], "3 1 TCP 1010827519 192.0.2.2 52187 typ host tcptype passive");
}

TEST(RtcStackSdp, WrittenDescriptionReadsBackTheSame) {
  SessionSdp ours;
  ours.ice_ufrag = "abcd";
  ours.ice_pwd = "0123456789abcdefghijkl";
  ours.fingerprint = {"sha-256", "AA:BB:CC:DD"};
  ours.setup = SdpSetup::passive;
  ours.mid = "data";
  ours.sctp_port = 5000;
  ours.max_message_size = 65536;
  ours.candidates = {"1 1 UDP 2015363327 127.0.0.1 47835 typ host",
                     "2 1 UDP 1 192.0.2.9 3478 typ relay raddr 0.0.0.0 rport 0"};
  ours.end_of_candidates = true;
  const std::string text = write_sdp(ours, 0xFFFF'FFFF'FFFF'FFFFu);
  EXPECT_EQ(text.rfind("v=0\r\no=- 9223372036854775807 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\na=group:BUNDLE data\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                      "c=IN IP4 0.0.0.0\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  const auto back = read_sdp(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, ours);
}

TEST(RtcStackSdp, EverySampleSurvivesWritingAndReadingAgain) {
  for (const auto sample : {chromium_offer, chromium_answer, firefox_offer, webrtcbin_offer}) {
    const auto first = read_sdp(sample);
    ASSERT_TRUE(first.ok()) << first.error().text();
    const auto again = read_sdp(write_sdp(*first, 42));
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(*again, *first);
  }
}

TEST(RtcStackSdp, RefusesWithAReason) {
  const std::string too_big = std::string(chromium_offer) + "a=x-padding:" + std::string(70000, 'x') + "\r\n";
  std::string too_many_lines(chromium_offer);
  for (int i = 0; i < 1000; ++i) too_many_lines += "a=x-filler\r\n";
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "vacía"},
      {"too big", too_big, "demasiado grande"},
      {"too many lines", too_many_lines, "demasiadas líneas"},
      {"too many candidates", std::string(chromium_offer) + candidates(63), "demasiados candidatos"},
      {"no ufrag", without(chromium_offer, "a=ice-ufrag"), "sin a=ice-ufrag"},
      {"no pwd", without(chromium_offer, "a=ice-pwd"), "sin a=ice-pwd"},
      {"no fingerprint", without(firefox_offer, "a=fingerprint"), "sin a=fingerprint"},
      {"short ufrag", replaced(chromium_offer, "a=ice-ufrag:YaWs", "a=ice-ufrag:Ya"), "a=ice-ufrag no válido"},
      {"short pwd", replaced(chromium_offer, "a=ice-pwd:gg3D0tPsjD5bYgWFo/zUSyrU", "a=ice-pwd:gg3D"),
       "a=ice-pwd no válido"},
      {"fingerprint without a value", replaced(chromium_offer, "sha-256 CA:D7", "sha-256CA:D7"),
       "a=fingerprint no válido"},
      {"fingerprint not hex", replaced(chromium_offer, "sha-256 CA:D7", "sha-256 CX:D7"), "a=fingerprint no válido"},
      {"bad setup", replaced(chromium_offer, "a=setup:actpass", "a=setup:holdconn"), "a=setup no válido"},
      {"bad sctp port", replaced(chromium_offer, "a=sctp-port:5000", "a=sctp-port:70000"), "a=sctp-port no válido"},
      {"bad max message size", replaced(chromium_offer, "a=max-message-size:262144", "a=max-message-size:-1"),
       "a=max-message-size no válido"},
      {"no data section", replaced(chromium_offer, "webrtc-datachannel", "foo"), "sin sección de canal de datos"},
      {"only audio", replaced(chromium_offer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
                              "m=audio 9 UDP/TLS/RTP/SAVPF 111"),
       "sin sección de canal de datos"},
      {"rejected data section", replaced(chromium_offer, "m=application 9 ", "m=application 0 "),
       "rechazado (puerto 0)"},
      {"m-line too short", replaced(chromium_offer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
                                    "m=application 9 UDP/DTLS/SCTP"),
       "línea m= mal formada"},
      {"m-line port not a number", replaced(chromium_offer, "m=application 9 ", "m=application nine "),
       "línea m= mal formada"},
      {"candidate without typ",
       replaced(chromium_offer, "58887 typ host generation", "58887 kind host generation"), "a=candidate mal formado"},
      {"candidate with a bad port", replaced(chromium_offer, "58887 typ", "65536 typ"), "a=candidate mal formado"},
      {"candidate cut short", std::string(chromium_offer) + "a=candidate:1 1 udp 5 192.0.2.1 9\r\n",
       "a=candidate mal formado"},
      {"candidate priority too large",
       std::string(chromium_offer) + "a=candidate:1 1 udp 4294967296 192.0.2.1 9 typ host\r\n",
       "a=candidate mal formado"},
      {"not starting with v=0", replaced(chromium_offer, "v=0", "v=1"), "no empieza por v=0"},
      {"garbage line", std::string(chromium_offer) + "hello\r\n", "línea mal formada"},
      {"control character", replaced(chromium_offer, "s=-", std::string("s=\0", 3)), "caracteres de control"},
  };
  for (const auto& c : cases) {
    const auto sdp = read_sdp(c.text);
    ASSERT_FALSE(sdp.ok()) << c.name;
    EXPECT_EQ(sdp.error().text().rfind("descripción de sesión ", 0), 0u) << c.name << ": " << sdp.error().text();
    EXPECT_NE(sdp.error().text().find(c.reason), std::string::npos) << c.name << ": " << sdp.error().text();
  }
}

TEST(RtcStackSdp, ToleratesWhatOtherPeersSend) {
  std::string lf_only(chromium_offer);
  for (auto at = lf_only.find('\r'); at != std::string::npos; at = lf_only.find('\r')) lf_only.erase(at, 1);
  const std::string audio_section =
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:AUDIO\r\na=mid:audio\r\n"
      "a=candidate:9 1 udp 1 192.0.2.200 1 typ host\r\na=rtpmap:111 opus/48000/2\r\n";
  const struct {
    const char* name;
    std::string text;
    std::uint16_t sctp_port;
    std::uint64_t max_message_size;
  } cases[] = {
      {"LF only", lf_only, 5000, 262144},
      {"unknown attributes and lines",
       replaced(chromium_offer, "a=mid:0\r\n", "a=mid:0\r\na=x-google-flag:conference\r\nb=AS:30\r\ni=info\r\n"),
       5000, 262144},
      {"audio section before the data one",
       replaced(chromium_offer, "m=application", audio_section + "m=application"), 5000, 262144},
      {"older sctpmap form",
       replaced(without(replaced(chromium_offer, "UDP/DTLS/SCTP webrtc-datachannel", "DTLS/SCTP 5001"),
                        "a=sctp-port"),
                "a=max-message-size:262144", "a=sctpmap:5001 webrtc-datachannel 1024"),
       5001, sdp_default_max_message_size},
      {"transport attributes at session level",
       replaced(without(without(chromium_offer, "a=ice-ufrag"), "a=ice-pwd"), "t=0 0\r\n",
                "t=0 0\r\na=ice-ufrag:YaWs\r\na=ice-pwd:gg3D0tPsjD5bYgWFo/zUSyrU\r\n"),
       5000, 262144},
      {"a second data section ignored",
       std::string(chromium_offer) + "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n", 5000, 262144},
      {"exactly 64 candidates", std::string(chromium_offer) + candidates(62), 5000, 262144},
  };
  for (const auto& c : cases) {
    const auto sdp = read_sdp(c.text);
    ASSERT_TRUE(sdp.ok()) << c.name << ": " << sdp.error().text();
    EXPECT_EQ(sdp->ice_ufrag, "YaWs") << c.name;
    EXPECT_EQ(sdp->ice_pwd, "gg3D0tPsjD5bYgWFo/zUSyrU") << c.name;
    EXPECT_EQ(sdp->mid, "0") << c.name;
    EXPECT_EQ(sdp->sctp_port, c.sctp_port) << c.name;
    EXPECT_EQ(sdp->max_message_size, c.max_message_size) << c.name;
    EXPECT_EQ(sdp->candidates.front().substr(0, 10), "272896644 ") << c.name;
  }
}

TEST(RtcStackSdp, MediaLevelAttributesWinOverSessionLevelOnes) {
  const auto sdp =
      read_sdp(replaced(chromium_offer, "t=0 0\r\n", "t=0 0\r\na=ice-ufrag:SESSION\r\na=setup:passive\r\n"));
  ASSERT_TRUE(sdp.ok()) << sdp.error().text();
  EXPECT_EQ(sdp->ice_ufrag, "YaWs");
  EXPECT_EQ(sdp->setup, SdpSetup::actpass);
}

TEST(RtcStackSdp, WithoutSetupTheRoleIsLeftOpenAndWithoutMidNoneIsWritten) {
  const auto sdp = read_sdp(without(without(chromium_answer, "a=setup"), "a=mid"));
  ASSERT_TRUE(sdp.ok()) << sdp.error().text();
  EXPECT_EQ(sdp->setup, SdpSetup::actpass);
  EXPECT_EQ(sdp->mid, "");
  const std::string text = write_sdp(*sdp, 1);
  EXPECT_EQ(text.find("a=mid"), std::string::npos);
  EXPECT_EQ(text.find("a=group"), std::string::npos);
}

}  // namespace
}  // namespace tervol::rtc_stack
