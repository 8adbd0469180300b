// Wrong proofs per controller connection: the third silences it, others are counted apart, and
// the memory of them is bounded.

#include <gtest/gtest.h>

#include "session/proof_failures.hpp"

namespace tervol::session {
namespace {

TEST(ProofFailures, ThirdFailureSilencesThatConnectionOnly) {
  ProofFailures failures;
  const core::Json a = 7, b = 8, c = "7";
  for (int n = 1; n <= 3; ++n) {
    EXPECT_FALSE(failures.silenced(a)) << n;
    failures.count(a);
  }
  EXPECT_TRUE(failures.silenced(a));
  EXPECT_FALSE(failures.silenced(b));
  EXPECT_FALSE(failures.silenced(c));  // another JSON value, another connection
  EXPECT_FALSE(failures.silenced(nullptr));
}

TEST(ProofFailures, RemembersABoundedNumberOfConnections) {
  ProofFailures failures;
  const core::Json first = 0;
  for (int n = 0; n < 3; ++n) failures.count(first);
  for (std::size_t i = 1; i < proof_failure_connections; ++i) failures.count(core::Json(i));
  EXPECT_TRUE(failures.silenced(first));
  failures.count(core::Json(proof_failure_connections));  // one more: the oldest is forgotten
  EXPECT_FALSE(failures.silenced(first));
}

}  // namespace
}  // namespace tervol::session
