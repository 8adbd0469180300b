#pragma once
// The bottom layer of the own WebRTC stack: one libnice agent (RFC 8445, one stream with one
// UDP component) carrying datagrams to the peer. Non-trickle: gather() collects every local
// candidate, the caller puts them in its description, and set_remote() takes the peer's.
//
// Threads: as every Transport, created, called and destroyed on its NetworkLoop's thread; the
// agent runs on the loop's GMainContext, so its signals and received datagrams arrive there too.
//
// Server addresses are numeric: resolving a name blocks, so the caller does it off the loop
// (a name here is refused by create()).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/rtc_stack/datagram_batch.hpp"
#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/transport.hpp"
#include "rtc/ice_server.hpp"

typedef struct _NiceAgent NiceAgent;
typedef struct _NiceCandidate NiceCandidate;
typedef struct _GSocket GSocket;

namespace tervol::rtc_stack {

struct IceEndpoint {
  std::string address;  // numeric IPv4 or IPv6
  std::uint16_t port = 0;
};

// A TURN relay reached over UDP, with its long-term credential.
struct TurnRelay {
  IceEndpoint server;
  std::string username;
  std::string credential;
};

struct IceConfig {
  std::optional<IceEndpoint> stun;
  std::vector<TurnRelay> relays;
  // relay: only relayed candidates are gathered and paired.
  rtc::IcePolicy policy = rtc::IcePolicy::all;
  // RFC 8445 section 6.1.1: the offerer is the controlling agent.
  bool controlling = false;
  // When not empty, the only local addresses gathered from (numeric); otherwise every
  // interface libnice finds.
  std::vector<std::string> local_addresses;
  // Once connected, a peer from which no datagram has come for this long counts as gone and the
  // transport fails; zero: only libnice's consent checks (failed 7 to 10 s after the peer's last
  // answer) watch it. For layers above that keep the path talking (SCTP heartbeats).
  std::chrono::milliseconds silence_limit{0};
};

// What the local description carries: credentials and every candidate, each as the value of
// an "a=candidate" attribute ("candidate:1 1 UDP 2013266431 192.0.2.1 40000 typ host").
struct IceLocalDescription {
  std::string ufrag;
  std::string pwd;
  std::vector<std::string> candidates;
};

// Candidate types ("host", "srflx", "prflx", "relay") of the selected pair's two ends.
struct IcePairTypes {
  std::string local;
  std::string remote;
  bool operator==(const IcePairTypes&) const = default;
};

class IceTransport final : public Transport {
 public:
  using Gathered = std::function<void(core::Result<IceLocalDescription> description)>;

  // Bounds on what a peer's description may hold.
  static constexpr std::size_t max_remote_candidates = 64;
  static constexpr std::size_t max_candidate_line = 512;
  // The largest datagram send() takes (UDP's own limit over IPv4).
  static constexpr std::size_t max_datagram = 65'507;

  // Fails on a server address that is not numeric or an agent libnice refuses to set up.
  [[nodiscard]] static core::Result<std::unique_ptr<IceTransport>> create(NetworkLoop& loop, IceConfig config);
  ~IceTransport() override;

  // Gathers every local candidate, then calls `done` once, later on the loop (never inside
  // this call). Called once; an error when gathering cannot start. Nothing is called after
  // close() or destruction.
  void gather(Gathered done);

  // The peer's credentials and candidate lines (with or without "a="); starts the checks.
  // A line that does not parse, or names another component or transport, is skipped: browsers
  // send candidates this agent cannot use (mDNS names, TCP). Fails on bad credentials, too
  // many lines, before gather() or when called twice. Returns how many candidates were used.
  core::Result<std::size_t> set_remote(std::string_view ufrag, std::string_view pwd,
                                       const std::vector<std::string>& candidates);

  bool send(Bytes packet) override;
  // While held, datagrams for a selected pair that is not relayed are sent together straight
  // on the pair's socket (see DatagramBatch); a relayed pair's go through libnice one by one.
  void hold_sends() override { ++held_; }
  void release_sends() override;
  // Releases the agent (and any TURN allocation) at once; reports closed. Idempotent.
  void close() override;

  // The selected pair's candidate types; nothing before one is selected or after close.
  [[nodiscard]] std::optional<IcePairTypes> selected_candidate_types() const;

 private:
  IceTransport(NetworkLoop& loop, IceConfig config);
  core::Status start();
  void release_agent();
  void on_gathering_done();
  void on_component_state(unsigned state);
  void on_datagram(const char* data, unsigned size);
  void watch_silence();
  void on_selected_pair(const NiceCandidate& local, const NiceCandidate& remote);
  void drop_direct_route();

  static void gathering_done_cb(NiceAgent* agent, unsigned stream, void* self);
  static void component_state_cb(NiceAgent* agent, unsigned stream, unsigned component, unsigned state, void* self);
  static void selected_pair_cb(NiceAgent* agent, unsigned stream, unsigned component, NiceCandidate* local,
                               NiceCandidate* remote, void* self);
  static void receive_cb(NiceAgent* agent, unsigned stream, unsigned component, unsigned size, char* data, void* self);

  NetworkLoop& loop_;
  IceConfig config_;
  NiceAgent* agent_ = nullptr;
  unsigned stream_ = 0;
  Gathered gathered_;
  bool gathering_started_ = false;
  bool remote_set_ = false;
  LoopTimer report_timer_;
  LoopTimer silence_timer_;
  LoopTimer receive_hold_;
  std::chrono::steady_clock::time_point last_received_{};
  // The selected pair's own socket (a reference kept) and the held datagrams for its peer.
  GSocket* direct_socket_ = nullptr;
  std::optional<DatagramBatch> direct_;
  int held_ = 0;
};

}  // namespace tervol::rtc_stack
