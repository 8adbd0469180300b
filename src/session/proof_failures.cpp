#include "session/proof_failures.hpp"

namespace tervol::session {

bool ProofFailures::silenced(const core::Json& from) const {
  auto it = counts_.find(core::to_compact(from));
  return it != counts_.end() && it->second >= proof_failures_per_connection;
}

void ProofFailures::count(const core::Json& from) {
  std::string key = core::to_compact(from);
  auto [it, added] = counts_.try_emplace(key, 0);
  ++it->second;
  if (!added) return;
  order_.push_back(std::move(key));
  if (order_.size() > proof_failure_connections) {
    counts_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace tervol::session
