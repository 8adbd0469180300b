// Connection proof and host passwords.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "session/connection_proof.hpp"

namespace tervol::session {
namespace {

struct ProofRow {
  std::string password, id, offer, proof;
};

// Expected values from `printf 'password:id:offer' | sha256sum`.
const std::vector<ProofRow>& proof_rows() {
  static const std::vector<ProofRow> rows = {
      {"", "", "", "71546855d6279ef70d20909b292c42c2dcb02cd06bde01485da52d13e304ebf4"},
      {"ABC234", "123456789", "v=0",
       "9e8dc73709ef509e1560e3a08230aaaa28097ef0b737606ae35ddccc80407fb9"},
      {"K7QZ2P", "987654321", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n",
       "37fdcd5e4b2948da9c1703327e125ce3b593ed9422a5f3c0fcfee286bab17e3a"},
      // An empty offer: password, colon, ID and a final colon.
      {"K7QZ2P", "987654321", "",
       "90e673a9be254ebb37bcde52546229e74971a9fd8229ebd119bbcbbd3872d9e1"},
      // UTF-8 bytes are hashed as they are.
      {"ÑAÑ234", "100000000", "ü",
       "4d37419383e2896a913f5357b7d6e89452bdabbdf27028711a08628107937aa7"},
  };
  return rows;
}

TEST(ConnectionProof, KnownVectors) {
  for (const auto& row : proof_rows()) {
    EXPECT_EQ(connection_proof(row.password, row.id, row.offer), row.proof) << row.offer;
  }
}

TEST(ConnectionProof, HostCheck) {
  const auto& row = proof_rows()[2];
  std::string upper = row.proof;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Check {
    std::optional<std::string> received;
    bool ok;
  };
  const std::vector<Check> checks = {
      {row.proof, true},
      {std::nullopt, false},  // no proof at all
      {"", false},
      {upper, false},  // upper-case hex is a different text
      {row.proof + " ", false},
      {row.proof.substr(0, 63), false},
      {proof_rows()[3].proof, false},  // the proof of another offer
  };
  for (const auto& check : checks) {
    EXPECT_EQ(proof_matches(row.password, row.id, row.offer, check.received), check.ok)
        << check.received.value_or("(none)");
  }
  // The ID and password are bound in as well.
  EXPECT_FALSE(proof_matches(row.password, "987654320", row.offer, row.proof));
  EXPECT_FALSE(proof_matches("K7QZ2Q", row.id, row.offer, row.proof));
}

TEST(HostPassword, LengthAndAlphabet) {
  ASSERT_EQ(PASSWORD_ALPHABET.size(), 32u);
  std::array<int, 32> seen{};
  for (int i = 0; i < 2000; ++i) {
    const std::string password = new_host_password();
    ASSERT_EQ(password.size(), PASSWORD_LENGTH);
    for (char c : password) {
      const auto at = PASSWORD_ALPHABET.find(c);
      ASSERT_NE(at, std::string_view::npos) << password;
      ++seen[at];
    }
  }
  // 12000 draws over 32 characters: every character shows up (missing one has odds ~1e-160).
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_GT(seen[i], 0) << PASSWORD_ALPHABET[i];
  for (char c : std::string_view("IO01"))
    EXPECT_EQ(PASSWORD_ALPHABET.find(c), std::string_view::npos);
}

TEST(HostPassword, CharsOfAnyCount) {
  EXPECT_EQ(random_password_chars(0), "");
  EXPECT_EQ(random_password_chars(40).size(), 40u);
}

}  // namespace
}  // namespace tervol::session
