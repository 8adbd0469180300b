#pragma once
// The pages about accounts: the login page, the accounts page and the own-password page.

#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_state.hpp"
#include "admin/flash.hpp"
#include "admin/response.hpp"
#include "server/http_request.hpp"

namespace tervol::admin {

// GET "/login": the form, whoever asks.
[[nodiscard]] Response handle_login_page(const Flash& flash);

// GET "/users": the admins, the add form and, when there is another admin, the reset form.
[[nodiscard]] Response handle_users_page(AdminState& state, const server::Headers& headers, const Flash& flash);

// GET "/password": the own-password form; also where a forced change happens.
[[nodiscard]] Response handle_password_page(AdminState& state, const server::Headers& headers, const Flash& flash);

// One table row per account, in order; `me` gets " (tú)" and no delete button.
[[nodiscard]] std::string users_table_rows(const std::vector<User>& users, std::string_view me);

// "<option>name</option>" for every account but `me`; empty when there is none.
[[nodiscard]] std::string reset_user_options(const std::vector<User>& users, std::string_view me);

}  // namespace tervol::admin
