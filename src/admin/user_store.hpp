#pragma once
// The admin user store: a UTF-8 file holding one JSON array of accounts. The reader is strict
// (one bad account makes the whole file unreadable, so a damaged store is never half-used and
// never overwritten); the writer produces one exact layout and replaces the file atomically.

#include <string>
#include <string_view>
#include <vector>

#include "admin/user.hpp"
#include "core/error.hpp"

namespace tervol::admin {

// The accounts of a store text, in order, or why the text is not a store: not UTF-8, anything
// but white space around one array, an element that is not an object, a missing or repeated
// "name", "hash" or "must_change", or one of the wrong type. Other keys are skipped.
[[nodiscard]] core::Result<std::vector<User>> read_user_list(std::string_view text);

// One account as an object of the store, indented as inside the array (no line break after it).
[[nodiscard]] std::string write_user(const User& user);

// The whole store text: "[]" when empty, else one object per account, two-blank indent, keys
// in the order name, hash, must_change, and no line break after the closing "]".
[[nodiscard]] std::string write_user_list(const std::vector<User>& users);

// Reads the store at `path`: a missing file, an empty one or one of white space only gives no
// accounts; a file that cannot be read or is not a store is an error naming the reason.
[[nodiscard]] core::Result<std::vector<User>> load_user_store(const std::string& path);

// Writes `text` to a new file beside `path` with mode 0600, flushes it to disk and renames it
// over `path`, so a crash leaves either the old store or the new one. The error is the system's
// text.
[[nodiscard]] core::Status write_user_store(const std::string& path, std::string_view text);

}  // namespace tervol::admin
