#include "server/turn/allocation_table.hpp"

namespace tervol::server::turn {

Allocation* AllocationTable::find(const Endpoint& client) {
  auto it = by_client_.find(client);
  return it == by_client_.end() ? nullptr : get(it->second);
}

Allocation* AllocationTable::get(RelayHandle relay) {
  if (relay >= slots_.size() || !slots_[relay]) return nullptr;
  return &*slots_[relay];
}

Allocation& AllocationTable::insert(Allocation allocation) {
  const RelayHandle relay = allocation.relay;
  if (relay >= slots_.size()) slots_.resize(relay + 1);
  by_client_[allocation.client] = relay;
  slots_[relay] = std::move(allocation);
  return *slots_[relay];
}

std::optional<Allocation> AllocationTable::remove(RelayHandle relay) {
  if (relay >= slots_.size() || !slots_[relay]) return std::nullopt;
  std::optional<Allocation> gone = std::move(slots_[relay]);
  slots_[relay].reset();
  by_client_.erase(gone->client);
  return gone;
}

std::vector<RelayHandle> AllocationTable::handles() const {
  std::vector<RelayHandle> out;
  for (const auto& [client, relay] : by_client_) out.push_back(relay);
  return out;
}

}  // namespace tervol::server::turn
