#include "admin/password_policy.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tervol::admin {

namespace {

icu::UnicodeString lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale: the same mapping whatever the server's language (no Turkish dotless i).
  u.toLower(icu::Locale::getRoot());
  return u;
}

}  // namespace

std::optional<std::string> check_password_policy(std::string_view name, std::string_view password) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(password.data(), static_cast<std::int32_t>(password.size())));
  if (u.countChar32() < 10) return "La contraseña debe tener al menos 10 caracteres.";
  bool letter = false;
  for (std::int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    if (u_hasBinaryProperty(u.char32At(i), UCHAR_ALPHABETIC)) {
      letter = true;
      break;
    }
  }
  bool digit = password.find_first_of("0123456789") != std::string_view::npos;
  if (!letter || !digit) return "Debe combinar letras y números.";
  auto lowered = lower(password);
  // ICU finds an empty text nowhere; the empty name is inside every password.
  if (name.empty() || lowered.indexOf(icu::UnicodeString(u"admin")) >= 0 || lowered.indexOf(lower(name)) >= 0) {
    return "No puede contener «admin» ni el nombre de usuario.";
  }
  return std::nullopt;
}

}  // namespace tervol::admin
