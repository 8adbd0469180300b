#pragma once
// Starting a task that nobody awaits. Asio 1.81 drops the exception of a task spawned with
// `detached`, so a task that throws would stop its feature without a word: every such task is
// started here instead, under a name. A task that ends by an exception gets one line on the
// console, "[!] la tarea «name» falló: what: cause: …", and its owner's `on_failure` runs (a
// session's tasks end their session there). A task cancelled with operation_aborted has ended
// normally: nothing is logged and `on_failure` does not run. Nothing a task throws, nor anything
// `on_failure` throws, reaches the executor.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "core/asio.hpp"

namespace tervol::core {

// What a task's owner does when the task failed. Runs on the task's executor, once at most.
using TaskFailure = std::function<void()>;

// The message of `failure` followed by those of the exceptions nested in it, joined by ": ". A
// system error also names its code as "[category:value]".
[[nodiscard]] std::string exception_chain(const std::exception_ptr& failure);

// True for the end of a cancelled task (a system error operation_aborted).
[[nodiscard]] bool is_cancellation(const std::exception_ptr& failure) noexcept;

// What runs when task `name` has ended: the line, then `on_failure`. Never throws.
void finish_task(std::string_view name, const std::exception_ptr& failure,
                 const TaskFailure& on_failure) noexcept;

// Starts `task` on `executor` (a strand stays a strand) and returns at once.
void spawn_task(const asio::any_io_executor& executor, std::string name, awaitable<void> task,
                TaskFailure on_failure = {});

}  // namespace tervol::core
