#pragma once
// An admin panel's state over a temporary user store and a fresh server state, with a clock the
// test sets, and requests answered through the real router.

#include <argon2.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_state.hpp"
#include "admin/router.hpp"
#include "admin/sessions.hpp"
#include "admin/user.hpp"
#include "server/server_state.hpp"
#include "support/temp_dir.hpp"

namespace tervol::admin::test {

using ::tervol::test::TempDir;
using ::tervol::test::read_file;

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A PHC string of the smallest Argon2id cost, so tests that log in often stay quick; the panel
// verifies with the cost written in the string.
inline std::string cheap_hash(const std::string& password) {
  const std::string salt = "salt-for-tests!!";
  char encoded[256];
  argon2id_hash_encoded(1, 8, 1, password.data(), password.size(), salt.data(), salt.size(), 32, encoded,
                        sizeof encoded);
  return encoded;
}

class PanelFixture {
 public:
  explicit PanelFixture(std::vector<User> users = {}) : state(std::make_shared<AdminState>()) {
    state->users = std::move(users);
    state->data_path = (dir.path() / "admin_users.json").string();
    state->server = server;
    state->clock = [this]() -> std::optional<std::uint64_t> { return now; };
    state->dummy_hash = cheap_hash("dummy");
  }

  Response request(const std::string& method, const std::string& target, const std::string& body = {},
                   const std::optional<std::string>& token = std::nullopt, const std::string& ip = "127.0.0.1",
                   const std::string& content_type = "application/x-www-form-urlencoded") {
    AdminRequest r{method, target, {}, body, ip};
    if (method == "POST" && !content_type.empty()) r.headers.push_back({"Content-Type", content_type});
    if (token) r.headers.push_back({"Cookie", "rd_session=" + *token});
    return answer_admin_request(*state, r);
  }

  // Logs in and returns the session token (nothing when the login did not set a cookie).
  std::optional<std::string> login(const std::string& user, const std::string& pass, const std::string& ip = "127.0.0.1") {
    auto r = request("POST", "/login", "user=" + user + "&pass=" + pass, std::nullopt, ip);
    auto cookie = r.header("Set-Cookie");
    if (!cookie) return std::nullopt;
    auto value = std::string(*cookie).substr(11);
    return value.substr(0, value.find(';'));
  }

  std::vector<std::string> event_log() {
    std::lock_guard lock(server->mutex);
    return {server->state.event_log.begin(), server->state.event_log.end()};
  }

  TempDir dir;
  server::ServerHandle server = server::new_server_handle();
  std::uint64_t now = 1'700'000'000;
  std::shared_ptr<AdminState> state;
};

inline std::string location(const Response& r) { return std::string(r.header("Location").value_or("")); }

}  // namespace tervol::admin::test
