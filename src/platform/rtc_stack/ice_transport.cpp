#include "platform/rtc_stack/ice_transport.hpp"

#include <nice/agent.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tervol::rtc_stack {

namespace {

constexpr guint only_component = 1;

// RFC 8839 section 5.4: ice-char is ALPHA / DIGIT / "+" / "/"; a ufrag has 4 to 256 of them,
// a password 22 to 256.
bool ice_chars(std::string_view text, std::size_t least) {
  if (text.size() < least || text.size() > 256) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

bool numeric_address(const std::string& text, NiceAddress& address) {
  nice_address_init(&address);
  return nice_address_set_from_string(&address, text.c_str()) != FALSE;
}

std::string_view type_name(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "?";
}

// Printable ASCII only: no line breaks that would smuggle further lines into libnice's parser.
bool plain_line(std::string_view line) {
  return !line.empty() && line.size() <= IceTransport::max_candidate_line &&
         std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// libnice reads the component and port fields with atoi: "70000" and "-5" would become other
// ports. "candidate:" foundation component transport priority address port "typ" type ...
bool fields_in_range(std::string_view line) {
  std::size_t field = 0;
  std::size_t begin = 0;
  while (begin < line.size() && field < 6) {
    const std::size_t end = std::min(line.find(' ', begin), line.size());
    const std::string_view text = line.substr(begin, end - begin);
    if (field == 1 || field == 5) {
      if (text.empty() || text.size() > 5 ||
          !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
      }
      if (std::stoul(std::string(text)) > 65535) return false;
    }
    ++field;
    begin = end + 1;
  }
  return field == 6;
}

constexpr gint selected_receive_buffer_bytes = 4 << 20;

}  // namespace

core::Result<std::unique_ptr<IceTransport>> IceTransport::create(NetworkLoop& loop, IceConfig config) {
  std::unique_ptr<IceTransport> transport(new IceTransport(loop, std::move(config)));
  if (auto started = transport->start(); !started) return started.error();
  return transport;
}

IceTransport::IceTransport(NetworkLoop& loop, IceConfig config)
    : loop_(loop), config_(std::move(config)), report_timer_(loop), silence_timer_(loop), receive_hold_(loop) {}

IceTransport::~IceTransport() { release_agent(); }

core::Status IceTransport::start() {
  NiceAddress address;
  if (config_.stun && !numeric_address(config_.stun->address, address)) {
    return core::Error("Servidor STUN no válido: " + config_.stun->address);
  }
  for (const auto& relay : config_.relays) {
    if (!numeric_address(relay.server.address, address)) {
      return core::Error("Servidor TURN no válido: " + relay.server.address);
    }
  }
  for (const auto& local : config_.local_addresses) {
    if (!numeric_address(local, address)) return core::Error("Dirección local no válida: " + local);
  }

  // A peer that vanishes (killed, or its link down) must be seen within 10 s, traffic or not.
  // Consent freshness (RFC 7675) does it: libnice 0.1.21 checks the selected pair every few
  // seconds and fails the component 10 s after the last answer. Measured on loopback, the peer's
  // agent destroyed or its thread frozen, idle or sent to every 100 ms: failed 6.9 to 10.0 s
  // after the peer went silent (10.0 when it vanishes right after connecting), whatever the
  // STUN retransmission settings. keepalive-conncheck alone never failed within 20 s.
  agent_ = nice_agent_new_full(loop_.context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_CONSENT_FRESHNESS);
  if (agent_ == nullptr) return core::Error("No se pudo crear el agente ICE");
  // UPnP only delays gathering (about 200 ms) looking for a router that maps ports; TCP
  // candidates are not used by data channels here.
  g_object_set(agent_, "upnp", FALSE, "ice-tcp", FALSE, "controlling-mode", config_.controlling ? TRUE : FALSE,
               "force-relay", config_.policy == rtc::IcePolicy::relay ? TRUE : FALSE, "keepalive-conncheck", TRUE,
               nullptr);
  if (config_.stun) {
    g_object_set(agent_, "stun-server", config_.stun->address.c_str(), "stun-server-port",
                 static_cast<guint>(config_.stun->port), nullptr);
  }
  for (const auto& local : config_.local_addresses) {
    numeric_address(local, address);
    nice_agent_add_local_address(agent_, &address);
  }
  stream_ = nice_agent_add_stream(agent_, 1);
  if (stream_ == 0) return core::Error("No se pudo crear el flujo ICE");
  for (const auto& relay : config_.relays) {
    if (!nice_agent_set_relay_info(agent_, stream_, only_component, relay.server.address.c_str(), relay.server.port,
                                   relay.username.c_str(), relay.credential.c_str(), NICE_RELAY_TYPE_TURN_UDP)) {
      return core::Error("Servidor TURN no aceptado: " + relay.server.address);
    }
  }
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(gathering_done_cb), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(component_state_cb), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(selected_pair_cb), this);
  nice_agent_attach_recv(agent_, stream_, only_component, loop_.context(), receive_cb, this);
  return {};
}

void IceTransport::release_agent() {
  report_timer_.cancel();
  silence_timer_.cancel();
  receive_hold_.cancel();
  gathered_ = nullptr;
  drop_direct_route();
  if (agent_ == nullptr) return;
  // Nothing of the agent may reach this object again: its signals and the receive callback go
  // first. The close operation keeps its own reference to the agent until any TURN allocation
  // is released, on the loop's context.
  g_signal_handlers_disconnect_by_data(agent_, this);
  nice_agent_attach_recv(agent_, stream_, only_component, loop_.context(), nullptr, nullptr);
  nice_agent_close_async(agent_, nullptr, nullptr);
  g_object_unref(agent_);
  agent_ = nullptr;
}

void IceTransport::gather(Gathered done) {
  gathered_ = std::move(done);
  const auto fail = [this](std::string text) {
    report_timer_.start(std::chrono::milliseconds(0), [this, text = std::move(text)] {
      if (auto report = std::move(gathered_)) report(core::Error(text));
    });
  };
  if (agent_ == nullptr || finished()) return fail("El transporte ICE está cerrado");
  if (gathering_started_) return fail("La recogida de candidatos ICE ya empezó");
  gathering_started_ = true;
  if (!nice_agent_gather_candidates(agent_, stream_)) fail("No se pudieron recoger candidatos ICE");
}

void IceTransport::on_gathering_done() {
  IceLocalDescription description;
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd)) {
    description.ufrag = ufrag;
    description.pwd = pwd;
  }
  g_free(ufrag);
  g_free(pwd);
  GSList* candidates = nice_agent_get_local_candidates(agent_, stream_, only_component);
  for (GSList* item = candidates; item != nullptr; item = item->next) {
    auto* candidate = static_cast<NiceCandidate*>(item->data);
    if (gchar* line = nice_agent_generate_local_candidate_sdp(agent_, candidate)) {
      std::string_view text(line);
      if (text.starts_with("a=")) text.remove_prefix(2);
      description.candidates.emplace_back(text);
      g_free(line);
    }
  }
  g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  // libnice may signal inside gather(): the caller hears of it only afterwards.
  report_timer_.start(std::chrono::milliseconds(0), [this, description = std::move(description)]() mutable {
    if (auto report = std::move(gathered_)) report(std::move(description));
  });
}

core::Result<std::size_t> IceTransport::set_remote(std::string_view ufrag, std::string_view pwd,
                                                   const std::vector<std::string>& candidates) {
  if (agent_ == nullptr || finished()) return core::Error("El transporte ICE está cerrado");
  if (!gathering_started_) return core::Error("Faltan los candidatos ICE locales");
  if (remote_set_) return core::Error("La descripción ICE remota ya se recibió");
  if (!ice_chars(ufrag, 4) || !ice_chars(pwd, 22)) return core::Error("Credenciales ICE remotas no válidas");
  if (candidates.size() > max_remote_candidates) return core::Error("Demasiados candidatos ICE remotos");
  remote_set_ = true;
  const std::string ufrag_text(ufrag);
  const std::string pwd_text(pwd);
  if (!nice_agent_set_remote_credentials(agent_, stream_, ufrag_text.c_str(), pwd_text.c_str())) {
    return core::Error("Credenciales ICE remotas no aceptadas");
  }
  GSList* usable = nullptr;
  std::size_t count = 0;
  for (const auto& line : candidates) {
    std::string_view value(line);
    if (value.starts_with("a=")) value.remove_prefix(2);
    if (!plain_line(value) || !value.starts_with("candidate:") || !fields_in_range(value)) continue;
    const std::string sdp = "a=" + std::string(value);
    NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent_, stream_, sdp.c_str());
    if (candidate == nullptr) continue;
    if (candidate->component_id != only_component || candidate->transport != NICE_CANDIDATE_TRANSPORT_UDP ||
        nice_address_get_port(&candidate->addr) == 0 || !nice_address_is_valid(&candidate->addr)) {
      nice_candidate_free(candidate);
      continue;
    }
    usable = g_slist_prepend(usable, candidate);
    ++count;
  }
  usable = g_slist_reverse(usable);
  // With none, checks still start when the peer's own checks arrive (peer-reflexive pairs).
  const int added = usable != nullptr ? nice_agent_set_remote_candidates(agent_, stream_, only_component, usable) : 0;
  g_slist_free_full(usable, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  if (added < 0) return core::Error("Candidatos ICE remotos no aceptados");
  return count;
}

bool IceTransport::send(Bytes packet) {
  if (agent_ == nullptr || state() != TransportState::connected) return false;
  if (packet.empty() || packet.size() > max_datagram) return false;
  if (held_ > 0 && direct_) {
    direct_->add(packet);
    return true;
  }
  const gint sent = nice_agent_send(agent_, stream_, only_component, static_cast<guint>(packet.size()),
                                    reinterpret_cast<const gchar*>(packet.data()));
  return sent == static_cast<gint>(packet.size());
}

void IceTransport::release_sends() {
  if (held_ > 0 && --held_ == 0 && direct_) direct_->flush();
}

// A screen frame leaves as one burst of several hundred kilobytes. With the default receive
// buffer (about 200 KB) the kernel drops the end of that burst whenever the receiving thread
// falls a little behind, and SCTP resends a lost end only after its retransmission timeout: the
// picture then freezes. So the selected pair's socket gets a larger one (capped by the kernel at
// net.core.rmem_max); a refused size leaves the default, which still works, only with longer
// stalls. Nothing for a relayed pair, whose socket libnice does not hand out.
//
// The same socket carries held datagrams straight to the peer: a burst then costs a few system
// calls instead of one per 1,200-byte packet, which was the largest part of the sender's CPU.
void IceTransport::on_selected_pair(const NiceCandidate& local, const NiceCandidate& remote) {
  drop_direct_route();
  GSocket* socket = nice_agent_get_selected_socket(agent_, stream_, only_component);
  if (socket == nullptr) return;
  g_socket_set_option(socket, SOL_SOCKET, SO_RCVBUF, selected_receive_buffer_bytes, nullptr);
  sockaddr_storage destination{};
  nice_address_copy_to_sockaddr(&remote.addr, reinterpret_cast<sockaddr*>(&destination));
  const socklen_t length = destination.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const bool usable = local.type != NICE_CANDIDATE_TYPE_RELAYED && local.transport == NICE_CANDIDATE_TRANSPORT_UDP &&
                      g_socket_get_socket_type(socket) == G_SOCKET_TYPE_DATAGRAM &&
                      static_cast<int>(destination.ss_family) == static_cast<int>(g_socket_get_family(socket));
  if (!usable) {
    g_object_unref(socket);
    return;
  }
  direct_socket_ = socket;
  direct_.emplace(g_socket_get_fd(socket), destination, length);
}

// What is held leaves first: a close may come while incoming traffic holds the sends, and the
// last of them are the layers' goodbyes (SCTP's SHUTDOWN, DTLS's close_notify).
void IceTransport::drop_direct_route() {
  if (direct_) direct_->flush();
  direct_.reset();
  if (direct_socket_ != nullptr) g_object_unref(direct_socket_);
  direct_socket_ = nullptr;
}

void IceTransport::close() {
  if (state() == TransportState::closed) return;
  release_agent();
  change_state(TransportState::closed);
}

std::optional<IcePairTypes> IceTransport::selected_candidate_types() const {
  if (agent_ == nullptr) return std::nullopt;
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!nice_agent_get_selected_pair(agent_, stream_, only_component, &local, &remote)) return std::nullopt;
  return IcePairTypes{std::string(type_name(local->type)), std::string(type_name(remote->type))};
}

void IceTransport::on_component_state(unsigned state) {
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      if (this->state() != TransportState::connected && config_.silence_limit.count() > 0) {
        last_received_ = std::chrono::steady_clock::now();
        watch_silence();
      }
      change_state(TransportState::connected);
      break;
    case NICE_COMPONENT_STATE_FAILED: change_state(TransportState::failed); break;
    default: break;
  }
}

void IceTransport::on_datagram(const char* data, unsigned size) {
  last_received_ = std::chrono::steady_clock::now();
  // libnice hands over every datagram the socket holds in one turn of the loop; what the layers
  // above answer meanwhile (SCTP's acknowledgements, one per two packets) leaves together after
  // that turn rather than one system call each.
  if (direct_ && !receive_hold_.pending()) {
    hold_sends();
    receive_hold_.start(std::chrono::milliseconds(0), [this] { release_sends(); });
  }
  deliver(Bytes(reinterpret_cast<const std::uint8_t*>(data), size));
}

// One wake-up per silence limit while datagrams keep coming: the timer is set for the moment
// the limit would run out, and set again from the latest datagram when it has not.
void IceTransport::watch_silence() {
  const auto deadline = last_received_ + config_.silence_limit;
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) {
    if (state() == TransportState::connected) change_state(TransportState::failed);
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  silence_timer_.start(wait, [this] { watch_silence(); });
}

void IceTransport::gathering_done_cb(NiceAgent* /*agent*/, unsigned stream, void* self) {
  auto& transport = *static_cast<IceTransport*>(self);
  if (stream == transport.stream_) transport.on_gathering_done();
}

void IceTransport::component_state_cb(NiceAgent* /*agent*/, unsigned stream, unsigned component, unsigned state,
                                      void* self) {
  auto& transport = *static_cast<IceTransport*>(self);
  if (stream == transport.stream_ && component == only_component) transport.on_component_state(state);
}

void IceTransport::selected_pair_cb(NiceAgent* /*agent*/, unsigned stream, unsigned component, NiceCandidate* local,
                                    NiceCandidate* remote, void* self) {
  auto& transport = *static_cast<IceTransport*>(self);
  if (stream == transport.stream_ && component == only_component && local != nullptr && remote != nullptr) {
    transport.on_selected_pair(*local, *remote);
  }
}

void IceTransport::receive_cb(NiceAgent* /*agent*/, unsigned /*stream*/, unsigned /*component*/, unsigned size,
                              char* data, void* self) {
  static_cast<IceTransport*>(self)->on_datagram(data, size);
}

}  // namespace tervol::rtc_stack
