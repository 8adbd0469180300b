#include "core/spawn.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <boost/system/system_error.hpp>

#include "core/console.hpp"

namespace tervol::core {
namespace {

// Nested causes deeper than this are left out (a cycle cannot be built, but a chain can be long).
constexpr int max_chain_depth = 16;

std::string code_text(std::string_view category, int value) {
  return "[" + std::string(category) + ":" + std::to_string(value) + "]";
}

// One level of the chain. Boost's what() ends with the code's what(), which also names the
// source line that made the code: that part is replaced by the message and the code.
std::string level_text(const std::exception& e) {
  if (const auto* boost_error = dynamic_cast<const boost::system::system_error*>(&e)) {
    const auto& code = boost_error->code();
    std::string text = code.message() + " " + code_text(code.category().name(), code.value());
    const std::string what = boost_error->what();
    const std::string tail = ": " + code.what();
    if (what.size() > tail.size() && what.ends_with(tail)) {
      return what.substr(0, what.size() - tail.size()) + ": " + text;
    }
    return text;
  }
  if (const auto* std_error = dynamic_cast<const std::system_error*>(&e)) {
    return std::string(std_error->what()) + " " +
           code_text(std_error->code().category().name(), std_error->code().value());
  }
  return e.what();
}

}  // namespace

std::string exception_chain(const std::exception_ptr& failure) {
  std::string out;
  std::exception_ptr level = failure;
  for (int depth = 0; level && depth < max_chain_depth; ++depth) {
    std::exception_ptr next;
    std::string text;
    try {
      std::rethrow_exception(level);
    } catch (const std::exception& e) {
      text = level_text(e);
      if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
    } catch (const std::nested_exception& nested) {
      text = "excepción desconocida";
      next = nested.nested_ptr();
    } catch (...) {
      text = "excepción desconocida";
    }
    if (!out.empty()) out += ": ";
    out += text;
    level = next;
  }
  return out;
}

bool is_cancellation(const std::exception_ptr& failure) noexcept {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void finish_task(std::string_view name, const std::exception_ptr& failure,
                 const TaskFailure& on_failure) noexcept {
  if (!failure || is_cancellation(failure)) return;
  // Already reporting a failure: what fails in either step has nowhere left to go, and the
  // owner is told even when the line could not be written.
  try {
    print_err("[!] la tarea «" + std::string(name) + "» falló: " + escape_control(exception_chain(failure)));
  } catch (...) {
  }
  try {
    if (on_failure) on_failure();
  } catch (...) {
  }
}

void spawn_task(const asio::any_io_executor& executor, std::string name, awaitable<void> task,
                TaskFailure on_failure) {
  asio::co_spawn(executor, std::move(task),
                 [name = std::move(name), on_failure = std::move(on_failure)](std::exception_ptr failure) {
                   finish_task(name, failure, on_failure);
                 });
}

}  // namespace tervol::core
