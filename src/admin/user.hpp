#pragma once
// One admin account of the panel.

#include <string>

namespace tervol::admin {

struct User {
  std::string name;  // login name, compared byte for byte
  std::string hash;  // the password's Argon2 hash as a PHC string
  bool must_change = false;  // the password page is the only page until a new password is set

  bool operator==(const User&) const = default;
};

}  // namespace tervol::admin
