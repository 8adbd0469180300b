#include "admin/login_handlers.hpp"

#include "admin/login_attempts.hpp"
#include "admin/password_hash.hpp"
#include "admin/sessions.hpp"
#include "core/utf8.hpp"

namespace tervol::admin {

namespace {

// The first `count` Unicode scalar values of valid UTF-8.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) core::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

Response handle_root(AdminState& state, const server::Headers& headers) {
  return see_other(session_from_cookies(state, headers) ? "/dashboard" : "/login");
}

Response handle_login(AdminState& state, const std::string& ip, const LoginForm& form) {
  {
    std::lock_guard lock(state.attempts_mutex);
    if (auto wait = lockout_remaining(state.attempts, ip, state.now())) {
      return redirect_with_message("/login", "err", too_many_attempts(*wait));
    }
  }
  // Past the bound the attempt is neither checked nor counted.
  auto slot = state.hash_slots.try_take();
  if (!slot) return redirect_with_message("/login", "err", too_many_attempts(hash_busy_wait_secs));
  auto user = find_user(state, form.user);
  // No lock is held during the Argon2 computation; an unknown name costs one too, so the answer
  // time does not tell which names exist.
  bool matched = false;
  if (user) {
    matched = verify_password(form.pass, user->hash);
  } else {
    (void)verify_password(form.pass, state.dummy_hash);
  }
  if (matched) {
    {
      std::lock_guard lock(state.attempts_mutex);
      state.attempts.erase(ip);
    }
    std::string token = open_session(state, user->name);
    log_server_event(state, "Login de panel: " + user->name + " desde " + ip);
    Response r = see_other(user->must_change ? "/password" : "/dashboard");
    r.headers.push_back({"Set-Cookie", login_cookie(token)});
    return r;
  }
  {
    std::lock_guard lock(state.attempts_mutex);
    count_failure(state.attempts, ip, state.now(), state.attempt_capacity);
  }
  log_server_event(state, "Login fallido de panel desde " + ip + " (usuario «" +
                              first_chars(core::decode_utf8_lossy(form.user), log_name_chars) + "»)");
  return redirect_with_message("/login", "err", "Usuario o contraseña incorrectos.");
}

Response handle_logout(AdminState& state, const server::Headers& headers) {
  if (auto session = session_from_cookies(state, headers)) close_session(state, session->token);
  Response r = see_other("/login");
  r.headers.push_back({"Set-Cookie", std::string(logout_cookie)});
  return r;
}

}  // namespace tervol::admin
