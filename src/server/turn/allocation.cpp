#include "server/turn/allocation.hpp"

#include <algorithm>

namespace tervol::server::turn {

std::uint64_t granted_lifetime(std::optional<std::uint32_t> requested) {
  if (!requested) return Lifetimes::allocation_default;
  return std::clamp<std::uint64_t>(*requested, Lifetimes::allocation_default, Lifetimes::allocation_max);
}

bool permitted(const Allocation& a, const boost::asio::ip::address& peer, std::uint64_t now) {
  for (const auto& p : a.permissions) {
    if (p.peer == peer) return p.expires > now;
  }
  return false;
}

Grant install_permission(Allocation& a, const boost::asio::ip::address& peer, std::uint64_t now) {
  for (auto& p : a.permissions) {
    if (p.peer == peer) {
      p.expires = now + Lifetimes::permission;
      return Grant::ok;
    }
  }
  if (a.permissions.size() >= max_permissions) return Grant::full;
  a.permissions.push_back({peer, now + Lifetimes::permission});
  return Grant::ok;
}

Bind bind_channel(Allocation& a, std::uint16_t number, const Endpoint& peer, std::uint64_t now) {
  const auto reserved = [now](const Channel& c) { return c.expires + Lifetimes::channel_cooldown > now; };
  for (const auto& c : a.channels) {
    if (c.number != number && c.peer == peer && reserved(c)) return Bind::peer_taken;
  }
  for (auto& c : a.channels) {
    if (c.number == number) {
      if (c.peer != peer && reserved(c)) return Bind::number_taken;
      c = {number, peer, now + Lifetimes::channel};
      return Bind::ok;
    }
  }
  // A slot whose cool-down has passed is taken over before the list grows.
  for (auto& c : a.channels) {
    if (!reserved(c)) {
      c = {number, peer, now + Lifetimes::channel};
      return Bind::ok;
    }
  }
  if (a.channels.size() >= max_channels) return Bind::full;
  a.channels.push_back({number, peer, now + Lifetimes::channel});
  return Bind::ok;
}

const Channel* channel_by_number(const Allocation& a, std::uint16_t number, std::uint64_t now) {
  for (const auto& c : a.channels) {
    if (c.number == number) return c.expires > now ? &c : nullptr;
  }
  return nullptr;
}

const Channel* channel_by_peer(const Allocation& a, const Endpoint& peer, std::uint64_t now) {
  for (const auto& c : a.channels) {
    if (c.expires > now && c.peer == peer) return &c;
  }
  return nullptr;
}

void sweep(Allocation& a, std::uint64_t now) {
  std::erase_if(a.permissions, [now](const Permission& p) { return p.expires <= now; });
  std::erase_if(a.channels, [now](const Channel& c) { return c.expires + Lifetimes::channel_cooldown <= now; });
}

}  // namespace tervol::server::turn
