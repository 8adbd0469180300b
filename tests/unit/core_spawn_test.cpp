#include "core/spawn.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace spawn_test {

using namespace tervol;

// Everything written to descriptor 2 while it lives, where the task lines go.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    if (file_ != nullptr && saved_ >= 0) ::dup2(::fileno(file_), STDERR_FILENO);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
  }

  // Ends the capture and gives what was written.
  std::string text() {
    restore();
    std::string out;
    if (file_ == nullptr) return out;
    const int fd = ::fileno(file_);
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (int round = 0; round < 1024; ++round) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_;
};

enum class Ending { returns, throws, nested, cancelled, boost_code, std_code, control_text, not_std };

[[noreturn]] void throw_nested() {
  try {
    throw std::runtime_error("disco lleno");
  } catch (...) {
    std::throw_with_nested(std::runtime_error("guardar «a.txt»"));
  }
}

awaitable<void> task_ending(Ending ending) {
  switch (ending) {
    case Ending::returns:
      break;
    case Ending::throws:
      throw std::runtime_error("sin memoria de vídeo");
    case Ending::nested:
      throw_nested();
    case Ending::cancelled:
      throw boost::system::system_error(asio::error::operation_aborted);
    case Ending::boost_code:
      throw boost::system::system_error(asio::error::connection_refused, "conectar");
    case Ending::std_code:
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "abrir");
    case Ending::control_text:
      throw std::runtime_error("línea\nfalsa");
    case Ending::not_std:
      throw 7;
  }
  co_return;
}

struct Outcome {
  std::string log;
  int failures = 0;
};

Outcome run_task(const std::string& name, Ending ending) {
  asio::io_context io;
  Outcome outcome;
  StderrCapture err;
  core::spawn_task(io.get_executor(), name, task_ending(ending), [&outcome] { ++outcome.failures; });
  io.run();
  outcome.log = err.text();
  return outcome;
}

TEST(SpawnTask, ReportsAFailureOnceAndANormalEndNever) {
  struct Case {
    Ending ending;
    std::string log;  // empty: nothing logged and on_failure not run
  };
  const Case cases[] = {
      {Ending::returns, ""},
      {Ending::cancelled, ""},
      {Ending::throws, "[!] la tarea «envío de vídeo» falló: sin memoria de vídeo\n"},
      {Ending::nested, "[!] la tarea «envío de vídeo» falló: guardar «a.txt»: disco lleno\n"},
      {Ending::boost_code, "[!] la tarea «envío de vídeo» falló: conectar: Connection refused [system:111]\n"},
      {Ending::std_code,
       "[!] la tarea «envío de vídeo» falló: abrir: No such file or directory [generic:2]\n"},
      {Ending::control_text, "[!] la tarea «envío de vídeo» falló: línea\\nfalsa\n"},
      {Ending::not_std, "[!] la tarea «envío de vídeo» falló: excepción desconocida\n"},
  };
  for (const auto& c : cases) {
    const auto outcome = run_task("envío de vídeo", c.ending);
    EXPECT_EQ(outcome.log, c.log) << static_cast<int>(c.ending);
    EXPECT_EQ(outcome.failures, c.log.empty() ? 0 : 1) << static_cast<int>(c.ending);
  }
}

TEST(SpawnTask, NothingEscapesIntoTheExecutor) {
  asio::io_context io;
  StderrCapture err;
  core::spawn_task(io.get_executor(), "lista de pantallas", task_ending(Ending::throws),
                   [] { throw std::runtime_error("también falla"); });
  core::spawn_task(io.get_executor(), "portapapeles", task_ending(Ending::throws));
  EXPECT_NO_THROW(io.run());
  EXPECT_EQ(err.text(),
            "[!] la tarea «lista de pantallas» falló: sin memoria de vídeo\n"
            "[!] la tarea «portapapeles» falló: sin memoria de vídeo\n");
}

TEST(SpawnTask, ChainOfNestedCauses) {
  std::exception_ptr failure;
  try {
    try {
      try {
        throw boost::system::system_error(asio::error::broken_pipe);
      } catch (...) {
        std::throw_with_nested(std::runtime_error("enviar"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("pieza 3"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  EXPECT_EQ(core::exception_chain(failure), "pieza 3: enviar: Broken pipe [system:32]");
  EXPECT_EQ(core::exception_chain(nullptr), "");
  EXPECT_FALSE(core::is_cancellation(failure));
  EXPECT_FALSE(core::is_cancellation(nullptr));
}

}  // namespace spawn_test
