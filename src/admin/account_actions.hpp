#pragma once
// The account actions: add, delete and reset another admin, and change one's own password. Each
// answers 303 with its outcome as an "ok" or "err" message.

#include <string_view>

#include "admin/admin_state.hpp"
#include "admin/forms.hpp"
#include "admin/response.hpp"
#include "server/http_request.hpp"

namespace tervol::admin {

inline constexpr std::size_t max_admin_name_len = 32;

// 1 to 32 bytes of ASCII letters, digits, ".", "_" and "-".
[[nodiscard]] bool valid_admin_name(std::string_view name);

[[nodiscard]] Response handle_users_add(AdminState& state, const server::Headers& headers, const AddUserForm& form);
[[nodiscard]] Response handle_users_delete(AdminState& state, const server::Headers& headers,
                                           const DeleteUserForm& form);
[[nodiscard]] Response handle_users_reset(AdminState& state, const server::Headers& headers,
                                          const ResetPasswordForm& form);
[[nodiscard]] Response handle_password_change(AdminState& state, const server::Headers& headers,
                                              const PasswordForm& form);

}  // namespace tervol::admin
