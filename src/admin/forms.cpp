#include "admin/forms.hpp"

#include <functional>
#include <initializer_list>

#include "admin/web_text.hpp"

namespace tervol::admin {

namespace {

// One key of a record: where its value goes (a failure text when the value does not fit).
struct Field {
  std::string_view key;
  bool required;
  std::function<std::optional<std::string>(std::string)> take;
};

Field text(std::string_view key, std::string& into) {
  return {key, true, [&into](std::string v) -> std::optional<std::string> {
            into = std::move(v);
            return std::nullopt;
          }};
}

Field optional_text(std::string_view key, std::optional<std::string>& into) {
  return {key, false, [&into](std::string v) -> std::optional<std::string> {
            into = std::move(v);
            return std::nullopt;
          }};
}

Field number(std::string_view key, std::uint32_t& into) {
  return {key, true, [&into](std::string v) -> std::optional<std::string> {
            auto n = parse_u32_field(v);
            if (!n) return n.error().text();
            into = *n;
            return std::nullopt;
          }};
}

// Pairs in order: a named key seen a second time stops the decoding there; the missing required
// keys are reported afterwards, the first in the record's order.
core::Status decode_fields(const FormPairs& pairs, std::initializer_list<Field> fields) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : pairs) {
    std::size_t index = 0;
    for (const auto& field : fields) {
      if (field.key == key) {
        if (seen[index]) return core::Error("duplicate field `" + key + "`");
        seen[index] = true;
        if (auto fault = field.take(value)) return core::Error(*fault);
        break;
      }
      ++index;
    }
  }
  std::size_t index = 0;
  for (const auto& field : fields) {
    if (field.required && !seen[index]) return core::Error("missing field `" + std::string(field.key) + "`");
    ++index;
  }
  return {};
}

template <class Record>
core::Result<Record> finish(Record record, core::Status status) {
  if (!status) return status.error();
  return record;
}

}  // namespace

FormPairs decode_form_pairs(std::string_view text) {
  FormPairs pairs;
  for (;;) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      pairs.emplace_back(form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) return pairs;
    text.remove_prefix(amp + 1);
  }
}

core::Result<std::uint32_t> parse_u32_field(std::string_view text) {
  if (text.empty()) return core::Error("cannot parse integer from empty string");
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.empty()) return core::Error("invalid digit found in string");
  // Left to right, the first fault wins.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return core::Error("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return core::Error("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

core::Result<Flash> decode_flash(const FormPairs& pairs) {
  Flash r;
  std::optional<std::string> ok, err;
  auto status = decode_fields(pairs, {optional_text("ok", ok), optional_text("err", err)});
  r.ok = ok.value_or("");
  r.err = err.value_or("");
  return finish(std::move(r), std::move(status));
}

core::Result<LoginForm> decode_login_form(const FormPairs& pairs) {
  LoginForm r;
  auto status = decode_fields(pairs, {text("user", r.user), text("pass", r.pass)});
  return finish(std::move(r), std::move(status));
}

core::Result<KickForm> decode_kick_form(const FormPairs& pairs) {
  KickForm r;
  auto status = decode_fields(pairs, {text("id", r.id)});
  return finish(std::move(r), std::move(status));
}

core::Result<SettingsForm> decode_settings_form(const FormPairs& pairs) {
  SettingsForm r;
  auto status = decode_fields(pairs, {optional_text("registration", r.registration), number("max_attempts", r.max_attempts)});
  return finish(std::move(r), std::move(status));
}

core::Result<PasswordForm> decode_password_form(const FormPairs& pairs) {
  PasswordForm r;
  auto status = decode_fields(pairs, {text("current", r.current), text("new", r.new_password), text("confirm", r.confirm)});
  return finish(std::move(r), std::move(status));
}

core::Result<AddUserForm> decode_add_user_form(const FormPairs& pairs) {
  AddUserForm r;
  auto status = decode_fields(pairs, {text("name", r.name), text("new", r.new_password), text("confirm", r.confirm)});
  return finish(std::move(r), std::move(status));
}

core::Result<DeleteUserForm> decode_delete_user_form(const FormPairs& pairs) {
  DeleteUserForm r;
  auto status = decode_fields(pairs, {text("name", r.name)});
  return finish(std::move(r), std::move(status));
}

core::Result<ResetPasswordForm> decode_reset_password_form(const FormPairs& pairs) {
  ResetPasswordForm r;
  auto status = decode_fields(pairs, {text("name", r.name), text("new", r.new_password), text("confirm", r.confirm)});
  return finish(std::move(r), std::move(status));
}

}  // namespace tervol::admin
