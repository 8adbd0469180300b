// The mode boundary: whatever a mode throws ends it as an error value, never the process.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "app/startup.hpp"

namespace tervol::app {
namespace {

std::optional<core::Status> run_guarded(awaitable<std::optional<core::Status>> mode) {
  asio::io_context ctx;
  std::optional<core::Status> result;
  bool escaped = false;
  asio::co_spawn(ctx, guard_mode(std::move(mode)), [&](std::exception_ptr e, std::optional<core::Status> r) {
    escaped = e != nullptr;
    result = std::move(r);
  });
  ctx.run();
  EXPECT_FALSE(escaped);
  return result;
}

awaitable<std::optional<core::Status>> throwing_mode() {
  throw std::runtime_error("basic_filebuf::underflow");
  co_return std::nullopt;
}

awaitable<std::optional<core::Status>> failing_mode() { co_return core::Status(core::Error("no puedo leer /x")); }

awaitable<std::optional<core::Status>> usage_mode() { co_return std::nullopt; }

TEST(ModeGuard, ThrownExceptionBecomesTheModesError) {
  auto result = run_guarded(throwing_mode());
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().text(), "basic_filebuf::underflow");
}

TEST(ModeGuard, ValuesPassUnchanged) {
  auto failed = run_guarded(failing_mode());
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->error().text(), "no puedo leer /x");
  EXPECT_FALSE(run_guarded(usage_mode()).has_value());
}

}  // namespace
}  // namespace tervol::app
