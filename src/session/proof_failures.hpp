#pragma once
// Wrong proofs counted per controller connection, so that one connection cannot guess without
// end: after its third wrong proof the host answers it no more. The host-wide count of the
// password's renewal is kept apart (HostRun); this only decides whom to answer.
//
// Bounded: at most proof_failure_connections connections are remembered; the one seen longest
// ago is forgotten first (each new one costs its guesser a connection to the server).

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

#include "core/json.hpp"

namespace tervol::session {

inline constexpr int proof_failures_per_connection = 3;
inline constexpr std::size_t proof_failure_connections = 1024;

class ProofFailures {
 public:
  // True once the connection named by `from` (the hub's "from") has failed three times.
  [[nodiscard]] bool silenced(const core::Json& from) const;
  // One more wrong proof from `from`.
  void count(const core::Json& from);

 private:
  std::unordered_map<std::string, int> counts_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace tervol::session
