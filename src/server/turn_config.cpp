#include "server/turn_config.hpp"

#include <algorithm>
#include <limits>

#include "core/parse.hpp"
#include "core/utf8.hpp"
#include "server/clock.hpp"

namespace tervol::server {

namespace {

namespace ip = boost::asio::ip;

constexpr std::uint64_t default_ttl_secs = 43200;
constexpr std::string_view default_ports = "49152-49999";
constexpr int lookup_attempts = 6;
constexpr std::chrono::seconds lookup_pause{3};

// An IP address written literally (no zone suffix); nothing otherwise.
std::optional<ip::address> parse_ip_literal(std::string_view text) {
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto addr = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return addr;
}

bool valid_dns_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    auto label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The first IPv4 address of an answer, else its first address.
ip::address pick_address(const std::vector<ip::address>& answer) {
  auto v4 = std::find_if(answer.begin(), answer.end(), [](const ip::address& a) { return a.is_v4(); });
  return v4 != answer.end() ? *v4 : answer.front();
}

core::Result<ip::address> resolve_public_host(const std::string& host, const TurnHostLookup& lookup,
                                              const TurnPause& pause) {
  core::Error last;
  for (int attempt = 1; attempt <= lookup_attempts; ++attempt) {
    auto answer = resolve_error_context(lookup(host), host);
    if (answer && !answer->empty()) return pick_address(*answer);
    last = answer ? core::Error("«" + host + "» no tiene direcciones") : answer.error();
    if (attempt < lookup_attempts) pause(lookup_pause);
  }
  return core::Error("RD_TURN_PUBLIC_IP: «" + host + "» no se resuelve al arrancar (" + last.chain() + ")");
}

core::Result<std::pair<std::uint16_t, std::uint16_t>> parse_port_range(std::string_view text) {
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return core::Error("RD_TURN_PORTS debe ser MIN-MAX");
  auto min = parse_port_number(core::trim_white(text.substr(0, dash)));
  if (!min) return core::Error("RD_TURN_PORTS inválido: " + min.error().text());
  auto max = parse_port_number(core::trim_white(text.substr(dash + 1)));
  if (!max) return core::Error("RD_TURN_PORTS inválido: " + max.error().text());
  if (*min < 1 || *min > *max) return core::Error("RD_TURN_PORTS inválido");
  return std::pair{*min, *max};
}

std::vector<std::string> split_urls(std::string_view text) {
  std::vector<std::string> urls;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    auto piece = core::trim_white(text.substr(start, comma == text.npos ? text.npos : comma - start));
    if (!piece.empty()) urls.emplace_back(piece);
    if (comma == text.npos) return urls;
    start = comma + 1;
  }
}

std::string url_host(const ip::address& addr) {
  return addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
}

}  // namespace

core::Result<std::uint16_t> parse_port_number(std::string_view text) {
  if (text.empty()) return core::Error("no se puede leer un número de un texto vacío");
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.empty()) return core::Error("carácter no válido en el número");
  std::uint32_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return core::Error("carácter no válido en el número");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      overflow = true;
      value = 65536;  // keep scanning for invalid characters, which take precedence
    }
  }
  if (overflow) return core::Error("número demasiado grande para un puerto");
  return static_cast<std::uint16_t>(value);
}

core::Result<std::optional<TurnConfig>> turn_config_from(const TurnSettingsText& text, const TurnHostLookup& lookup,
                                                         const TurnPause& pause, std::uint64_t now) {
  auto secret = text.secret;
  auto listen = text.listen;
  auto urls_text = text.urls;
  if (!secret) {
    if (listen || urls_text) return core::Error("RD_TURN_LISTEN/RD_TURN_URLS necesitan RD_TURN_SECRET");
    return std::optional<TurnConfig>{};
  }
  if (secret->size() < 16) {
    return core::Error(
        "RD_TURN_SECRET es demasiado corto (mínimo 16 caracteres; usa p. ej. `openssl rand -hex 24`)");
  }

  TurnConfig config;
  config.secret = *secret;
  config.ttl_secs = default_ttl_secs;
  if (auto ttl = text.ttl) {
    config.ttl_secs = core::parse_unsigned<std::uint64_t>(*ttl).value_or(default_ttl_secs);
  }

  if (listen) {
    IntegratedTurn integrated;
    integrated.listen = *listen;
    auto public_raw = text.public_ip;
    if (!public_raw) {
      return core::Error(
          "RD_TURN_LISTEN necesita RD_TURN_PUBLIC_IP (la IP pública del servidor o un nombre DNS que apunte a ella)");
    }
    std::string public_text(core::trim_white(*public_raw));
    std::string_view candidate = public_text;
    if (candidate.size() >= 2 && candidate.front() == '[' && candidate.back() == ']') {
      candidate = candidate.substr(1, candidate.size() - 2);
    }
    PublicAddress address;
    address.resolved_at = now;
    if (auto literal = parse_ip_literal(candidate)) {
      address.ip = *literal;
    } else {
      std::string host = public_text;
      while (!host.empty() && host.back() == '.') host.pop_back();
      std::transform(host.begin(), host.end(), host.begin(),
                     [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
      if (!valid_dns_host(host)) {
        return core::Error("RD_TURN_PUBLIC_IP «" + public_text + "» no es ni una IP ni un nombre de host válido");
      }
      auto resolved = resolve_public_host(host, lookup, pause);
      if (!resolved) return resolved.error();
      address.ip = *resolved;
      integrated.public_host = host;
    }
    // Handed to every client as the relay's address: one that names no machine ("0.0.0.0",
    // "::") or a group of them would give relayed routes that never work.
    if (address.ip.is_unspecified() || address.ip.is_multicast()) {
      return core::Error("RD_TURN_PUBLIC_IP «" + public_text +
                         "» no es una dirección a la que puedan llegar los clientes");
    }
    integrated.public_address = std::make_shared<SharedPublicAddress>(std::move(address));

    auto ports_text = text.ports.value_or(std::string(default_ports));
    auto range = parse_port_range(ports_text);
    if (!range) return range.error();
    integrated.resolve_interval = turn_resolve_interval_from(text.resolve_secs);
    const auto allow_private = text.allow_private;
    integrated.allow_private = allow_private && core::switch_value_on(*allow_private);
    integrated.min_port = range->first;
    integrated.max_port = range->second;
    config.integrated = std::move(integrated);
  }

  if (urls_text) {
    config.urls = split_urls(*urls_text);
  } else if (config.integrated) {
    const auto& in = *config.integrated;
    std::string host = in.public_host ? *in.public_host : url_host(in.public_address->get().ip);
    auto colon = in.listen.rfind(':');
    std::string port = colon == std::string::npos ? in.listen : in.listen.substr(colon + 1);
    config.urls.push_back("turn:" + host + ":" + port + "?transport=udp");
  } else {
    return core::Error("define RD_TURN_URLS (coturn externo) o RD_TURN_LISTEN (TURN integrado)");
  }

  for (const auto& url : config.urls) {
    if (!url.starts_with("turn:") && !url.starts_with("turns:")) {
      return core::Error("URL TURN inválida «" + url + "» (debe empezar por turn: o turns:)");
    }
  }
  return std::optional<TurnConfig>(std::move(config));
}

std::string describe_turn(const TurnConfig& config) {
  std::string hours = std::to_string(config.ttl_secs / 3600);
  if (!config.integrated) {
    std::string urls;
    for (const auto& url : config.urls) {
      if (!urls.empty()) urls += ", ";
      urls += url;
    }
    return "TURN externo: " + urls + "; credenciales válidas " + hours + " h";
  }
  const auto& in = *config.integrated;
  auto address = in.public_address->get();
  std::string address_text;
  if (!in.public_host) {
    address_text = address.ip.to_string();
  } else {
    address_text = *in.public_host + " → " + address.ip.to_string() + " (resuelto a las " +
                   format_hms(address.resolved_at) + " UTC)";
    if (address.last_failure) {
      address_text += "; último intento fallido: " + *address.last_failure + ", se mantiene la IP anterior";
    }
  }
  return "TURN integrado en UDP " + in.listen + " (IP pública " + address_text + ", puertos de relé " +
         std::to_string(in.min_port) + "-" + std::to_string(in.max_port) + "); credenciales válidas " + hours +
         " h";
}

boost::asio::ip::address current_public_ip(const SharedPublicAddress& address) { return address.get().ip; }

std::chrono::seconds turn_resolve_interval_from(const std::optional<std::string>& value) {
  constexpr std::chrono::seconds fallback{60};
  if (!value) return fallback;
  auto parsed = core::parse_unsigned<std::uint64_t>(core::trim_white(*value));
  if (!parsed) return fallback;
  constexpr std::uint64_t longest = std::numeric_limits<std::chrono::seconds::rep>::max();
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::clamp<std::uint64_t>(*parsed, 10, longest)));
}

}  // namespace tervol::server
