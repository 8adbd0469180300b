// A program still running when its caller is told to stop is ended and reaped: one that obeys
// SIGTERM and one that ignores it alike, and the call gives nothing.

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/program_output.hpp"
#include "support/temp_dir.hpp"

namespace tervol::core {
namespace {

// Writes its PID to `pid_file`, then becomes a long `sleep` (same PID), ignoring SIGTERM if told.
std::filesystem::path write_sleeper(const test::TempDir& dir, const std::filesystem::path& pid_file,
                                    bool ignores_term) {
  const auto path = dir.path() / "sleeper";
  std::ofstream(path) << "#!/bin/sh\n"
                      << (ignores_term ? "trap '' TERM\n" : "") << "echo $$ > '" << pid_file.string()
                      << ".tmp'\nmv '" << pid_file.string() << ".tmp' '" << pid_file.string() << "'\n"
                      << "exec sleep 60\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Waits (bounded) for the program to have written its PID, then notifies `stop`.
awaitable<std::optional<pid_t>> stop_once_started(std::filesystem::path pid_file, StopSignal stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<pid_t> pid;
  for (int round = 0; round < 1000 && !pid; ++round) {
    if (std::filesystem::exists(pid_file)) {
      pid = std::stoi(test::read_file(pid_file));
    } else {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(use_awaitable);
    }
  }
  stop.notify();
  co_return pid;
}

TEST(ProgramOutput, AProgramRunningAtStopIsEndedAndReaped) {
  struct Row {
    const char* case_name;
    bool ignores_term;
  };
  const std::vector<Row> rows = {{"ends on SIGTERM", false}, {"ignores SIGTERM", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.case_name);
    test::TempDir dir;
    const auto pid_file = dir.path() / "pid";
    const auto program = write_sleeper(dir, pid_file, row.ignores_term);
    StopSignal stop;
    asio::io_context io;
    bool ran = false;
    std::optional<ProgramOutput> answer;
    std::optional<pid_t> pid;
    asio::co_spawn(io, run_program({program.string()}, 1024, stop), [&](std::exception_ptr e, auto result) {
      ran = !e;
      answer = std::move(result);
    });
    asio::co_spawn(io, stop_once_started(pid_file, stop), [&](std::exception_ptr, auto result) { pid = result; });
    io.run();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(pid.has_value());
    // Reaped, so the PID names no process any more (not even a zombie).
    EXPECT_EQ(::kill(*pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(ProgramOutput, NothingStartsOnceStopped) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto program = write_sleeper(dir, pid_file, false);
  StopSignal stop;
  stop.notify();
  asio::io_context io;
  std::optional<ProgramOutput> answer{ProgramOutput{}};
  asio::co_spawn(io, run_program({program.string()}, 1024, stop),
                 [&](std::exception_ptr, auto result) { answer = std::move(result); });
  io.run();
  EXPECT_FALSE(answer.has_value());
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

}  // namespace
}  // namespace tervol::core
