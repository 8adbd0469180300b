#pragma once
// The records that the router decodes from a page's query or an action's form body
// (application/x-www-form-urlencoded). Keys are matched exactly; keys a record does not name are
// ignored; a named key given twice, a required key missing, or a "max_attempts" that is not an
// unsigned 32-bit decimal makes the decoding fail with a description of the fault.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/flash.hpp"
#include "core/error.hpp"

namespace tervol::admin {

struct LoginForm {
  std::string user;
  std::string pass;
};

struct KickForm {
  std::string id;
};

struct SettingsForm {
  std::optional<std::string> registration;  // a checkbox: present (any value) means on
  std::uint32_t max_attempts = 0;
};

struct PasswordForm {
  std::string current;
  std::string new_password;  // key "new"
  std::string confirm;
};

struct AddUserForm {
  std::string name;
  std::string new_password;
  std::string confirm;
};

struct DeleteUserForm {
  std::string name;
};

struct ResetPasswordForm {
  std::string name;
  std::string new_password;
  std::string confirm;
};

// Decoded key and value pairs, in order; empty pieces are skipped and a piece without "=" has
// an empty value.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] FormPairs decode_form_pairs(std::string_view text);

// Each gives the record or the fault: "missing field `name`", "duplicate field `new`", or the
// number parser's message for "max_attempts".
[[nodiscard]] core::Result<Flash> decode_flash(const FormPairs& pairs);
[[nodiscard]] core::Result<LoginForm> decode_login_form(const FormPairs& pairs);
[[nodiscard]] core::Result<KickForm> decode_kick_form(const FormPairs& pairs);
[[nodiscard]] core::Result<SettingsForm> decode_settings_form(const FormPairs& pairs);
[[nodiscard]] core::Result<PasswordForm> decode_password_form(const FormPairs& pairs);
[[nodiscard]] core::Result<AddUserForm> decode_add_user_form(const FormPairs& pairs);
[[nodiscard]] core::Result<DeleteUserForm> decode_delete_user_form(const FormPairs& pairs);
[[nodiscard]] core::Result<ResetPasswordForm> decode_reset_password_form(const FormPairs& pairs);

// An unsigned 32-bit decimal (one leading "+" allowed), or the parser's message: "cannot parse
// integer from empty string", "invalid digit found in string", "number too large to fit in
// target type".
[[nodiscard]] core::Result<std::uint32_t> parse_u32_field(std::string_view text);

}  // namespace tervol::admin
