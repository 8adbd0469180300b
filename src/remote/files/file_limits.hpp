#pragma once
// The times and limits of one "file" channel's tasks. The defaults are the program's; tests
// shorten the waits and point the downloads elsewhere.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace tervol::remote {

struct FileLimits {
  std::chrono::milliseconds offer_answer{30'000};   // wait for "accept" or "reject"
  std::chrono::milliseconds final_answer{300'000};  // wait for "ok" or "err" after "done"
  std::chrono::milliseconds progress_interval{150};
  std::uint64_t buffered_limit = 1'048'576;  // above this much queued in the channel, pause
  std::chrono::milliseconds pause{5};
  // Empty: the folder the transfers' settings name, looked up when the receive loop starts.
  std::filesystem::path downloads;
  std::optional<std::uint64_t> max_bytes;  // nothing: the transfers' settings
  // Called by the receive loop before each write of a received file's bytes; tests slow the
  // disk down with it.
  std::function<void(std::size_t bytes)> before_write;
};

}  // namespace tervol::remote
