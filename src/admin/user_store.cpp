#include "admin/user_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

namespace tervol::admin {

namespace {

// The program's one nesting limit for JSON.
constexpr std::size_t max_depth = core::max_json_depth;

enum class Field { name, hash, must_change, other };

// Reads the store through the parser's events, so a repeated key is seen (a document parser
// would keep only one of the two values).
class StoreReader final : public nlohmann::json_sax<core::Json> {
 public:
  bool null() override { return value(Kind::other); }
  bool boolean(bool v) override {
    flag_ = v;
    return value(Kind::boolean);
  }
  bool number_integer(number_integer_t) override { return value(Kind::other); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::other); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
  bool binary(binary_t&) override { return value(Kind::other); }
  bool string(string_t& v) override {
    text_ = std::move(v);
    return value(Kind::string);
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override {
    if (depth_-- != 2) return true;
    for (auto [seen, key] : {std::pair{seen_name_, "name"}, {seen_hash_, "hash"}, {seen_flag_, "must_change"}}) {
      if (!seen) return fail("a la cuenta " + number() + " le falta la clave «" + key + "»");
    }
    users_.push_back(std::move(current_));
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ != 2) return true;
    bool* seen = nullptr;
    field_ = Field::other;
    if (k == "name") field_ = Field::name, seen = &seen_name_;
    if (k == "hash") field_ = Field::hash, seen = &seen_hash_;
    if (k == "must_change") field_ = Field::must_change, seen = &seen_flag_;
    if (seen == nullptr) return true;
    if (*seen) return fail("la cuenta " + number() + " repite la clave «" + k + "»");
    *seen = true;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (error_.empty()) error_ = "JSON inválido cerca del byte " + std::to_string(position);
    return false;
  }

  core::Result<std::vector<User>> result() && {
    if (!error_.empty()) return core::Error(error_);
    return std::move(users_);
  }

 private:
  enum class Kind { string, boolean, other };

  std::string number() const { return std::to_string(users_.size() + 1); }

  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  // A value that is not an object or array, at the current depth.
  bool value(Kind kind) {
    if (depth_ == 0) return fail("no es un array JSON");
    if (depth_ == 1) return fail("la cuenta " + number() + " no es un objeto");
    if (depth_ > 2) return true;
    switch (field_) {
      case Field::name:
      case Field::hash:
        if (kind != Kind::string) return fail("en la cuenta " + number() + ", «" + field_text() + "» no es un texto");
        (field_ == Field::name ? current_.name : current_.hash) = std::move(text_);
        return true;
      case Field::must_change:
        if (kind != Kind::boolean) return fail("en la cuenta " + number() + ", «must_change» no es true ni false");
        current_.must_change = flag_;
        return true;
      case Field::other:
        return true;
    }
    return true;
  }

  std::string field_text() const { return field_ == Field::name ? "name" : "hash"; }

  bool open(bool object) {
    if (depth_ == 0 && object) return fail("no es un array JSON");
    if (depth_ == 1 && !object) return fail("la cuenta " + number() + " no es un objeto");
    if (depth_ == 2 && field_ != Field::other) return value(Kind::other);
    if (++depth_ > max_depth) return fail("JSON demasiado anidado");
    if (depth_ == 2) {
      current_ = User{};
      seen_name_ = seen_hash_ = seen_flag_ = false;
      field_ = Field::other;
    }
    return true;
  }

  std::vector<User> users_;
  User current_;
  std::size_t depth_ = 0;
  Field field_ = Field::other;
  bool seen_name_ = false, seen_hash_ = false, seen_flag_ = false;
  std::string text_;
  bool flag_ = false;
  std::string error_;
};

std::string json_string(const std::string& text) {
  return core::Json(text).dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  [[nodiscard]] int get() const { return fd_; }
  int close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

core::Result<std::vector<User>> read_user_list(std::string_view text) {
  if (!core::valid_utf8(text)) return core::Error("no es texto UTF-8");
  // The parser would skip a byte-order mark; the store allows only white space around the array.
  if (text.starts_with("\xEF\xBB\xBF")) return core::Error("empieza por una marca de orden de bytes");
  StoreReader reader;
  core::Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true, false);
  return std::move(reader).result();
}

std::string write_user(const User& user) {
  return "  {\n    \"name\": " + json_string(user.name) + ",\n    \"hash\": " + json_string(user.hash) +
         ",\n    \"must_change\": " + (user.must_change ? "true" : "false") + "\n  }";
}

std::string write_user_list(const std::vector<User>& users) {
  if (users.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (i > 0) out += ",\n";
    out += write_user(users[i]);
  }
  out += "\n]";
  return out;
}

core::Result<std::vector<User>> load_user_store(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::vector<User>{};
    return core::Error(errno_text(errno));
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    auto n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Error(errno_text(errno));
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (core::valid_utf8(text) && core::is_blank(text)) return std::vector<User>{};
  return read_user_list(text);
}

core::Status write_user_store(const std::string& path, std::string_view text) {
  std::array<std::uint8_t, 6> tag{};
  core::random_fill(tag);
  const std::string temp = path + ".tmp-" + core::hex_lower(tag);
  Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return core::Error(errno_text(errno));
  // The umask may only take bits away; the store must end up readable by its owner alone.
  bool ok = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
  ok = fd.close() == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int code = errno;
    ::unlink(temp.c_str());
    return core::Error(errno_text(code));
  }
  // The rename itself reaches the disk with the folder's entry.
  auto folder = std::filesystem::path(path).parent_path();
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace tervol::admin
