#pragma once
// The allocations of one relay shard: found by the client's transport address (the 5-tuple, as
// the relay has one UDP listener per address) on requests and client data, and by relay handle
// on peer data. Not thread-safe: each shard owns its table and touches it from its strand only.

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "server/turn/allocation.hpp"

namespace tervol::server::turn {

class AllocationTable {
 public:
  [[nodiscard]] Allocation* find(const Endpoint& client);
  [[nodiscard]] Allocation* get(RelayHandle relay);
  // The relay handle must be free in this table.
  Allocation& insert(Allocation allocation);
  // The removed allocation, or nothing when the handle is free.
  std::optional<Allocation> remove(RelayHandle relay);

  // Removes every allocation that has expired at `now`, calling on_removed(allocation) for each
  // after it left the table, and sweeps the permissions and channels of the others.
  template <class F>
  void expire(std::uint64_t now, F&& on_removed);

  [[nodiscard]] std::size_t size() const { return by_client_.size(); }
  // Every relay handle in use (for shutting down).
  [[nodiscard]] std::vector<RelayHandle> handles() const;

 private:
  std::vector<std::optional<Allocation>> slots_;  // by relay handle
  std::unordered_map<Endpoint, RelayHandle> by_client_;
};

template <class F>
void AllocationTable::expire(std::uint64_t now, F&& on_removed) {
  for (auto& slot : slots_) {
    if (!slot) continue;
    if (slot->expires <= now) {
      Allocation gone = std::move(*slot);
      slot.reset();
      by_client_.erase(gone.client);
      on_removed(gone);
    } else {
      sweep(*slot, now);
    }
  }
}

}  // namespace tervol::server::turn
