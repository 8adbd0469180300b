// A flow's step ends the flow (stopped: success; failed or late: the error) or gives its value.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/error.hpp"
#include "session/flow_waits.hpp"

namespace tervol::session {
namespace {

enum class StepOp { value, failure, never };

awaitable<core::Result<int>> step_op(StepOp op, core::StopSignal never_set) {
  if (op == StepOp::value) co_return 7;
  if (op == StepOp::failure) co_return core::Error("falló");
  co_await never_set.wait();
  co_return 0;
}

struct StepCase {
  const char* name;
  StepOp op;
  bool stop_first;
  std::optional<std::chrono::milliseconds> limit;  // none: until_stopped
  bool goes_on;
  bool stopped;
  std::string outcome;  // empty: success
};

awaitable<void> take_step(const StepCase& c, core::StopSignal stop, core::StopSignal never_set,
                          std::optional<FlowStep<int>>& result) {
  auto op = step_op(c.op, never_set);
  if (!c.limit) {
    auto step = until_stopped(std::move(op), stop);
    result.emplace(co_await std::move(step));
  } else {
    auto step = within(std::move(op), stop, *c.limit, "tarde");
    result.emplace(co_await std::move(step));
  }
}

TEST(FlowStep, EachStepEndsTheFlowOrGoesOn) {
  using namespace std::chrono_literals;
  const StepCase cases[] = {
      {"value", StepOp::value, false, std::nullopt, true, false, ""},
      {"failure", StepOp::failure, false, std::nullopt, false, false, "falló"},
      {"stopped", StepOp::never, true, std::nullopt, false, true, ""},
      {"value within", StepOp::value, false, 10s, true, false, ""},
      {"failure within", StepOp::failure, false, 10s, false, false, "falló"},
      {"stopped within", StepOp::never, true, 10s, false, true, ""},
      {"late", StepOp::never, false, 10ms, false, false, "tarde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    core::StopSignal stop;
    core::StopSignal never_set;
    if (c.stop_first) stop.notify();
    std::optional<FlowStep<int>> result;
    std::exception_ptr failure;
    bool finished = false;
    asio::co_spawn(io, take_step(c, stop, never_set, result), [&](std::exception_ptr e) {
      finished = true;
      failure = e;
    });
    io.run_for(10s);
    ASSERT_TRUE(finished);
    ASSERT_FALSE(failure);
    ASSERT_TRUE(result);
    EXPECT_EQ(static_cast<bool>(*result), c.goes_on);
    EXPECT_EQ(result->stopped(), c.stopped);
    const core::Status outcome = result->outcome();
    EXPECT_EQ(outcome.ok(), c.outcome.empty());
    if (!outcome.ok()) {
      EXPECT_EQ(outcome.error().text(), c.outcome);
    }
    if (c.goes_on) {
      EXPECT_EQ(std::move(*result).value(), 7);
    }
  }
}

}  // namespace
}  // namespace tervol::session
