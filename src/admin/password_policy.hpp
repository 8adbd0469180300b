#pragma once
// The rules a new admin password must meet.

#include <optional>
#include <string>
#include <string_view>

namespace tervol::admin {

// The hint shown under every new-password field.
inline constexpr std::string_view password_policy_hint =
    "Mínimo 10 caracteres, con letras y números. No puede ser «admin» ni contener el nombre de usuario.";

// Nothing when `password` is acceptable for the account `name`; otherwise the message of the
// first rule it breaks: at least 10 Unicode scalar values; a letter (Unicode Alphabetic) and an
// ASCII digit; and, lower-cased with the full Unicode mapping, neither "admin" nor the lower-cased
// name inside it (an empty name is inside every password).
[[nodiscard]] std::optional<std::string> check_password_policy(std::string_view name, std::string_view password);

}  // namespace tervol::admin
