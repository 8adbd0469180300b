// Runs the serve mode alone, as the executable's dispatch will: "Error: {}" and status 1 when it
// ends with an error. Used by the end-to-end tests of the signalling server.

#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/asio.hpp"
#include "core/console.hpp"
#include "session/serve_launcher.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<std::string> operand;
  if (argc > 1) operand = argv[1];

  tervol::asio::io_context io;
  std::optional<tervol::core::Status> result;
  tervol::asio::co_spawn(io, tervol::session::serve_command(operand),
                         [&](std::exception_ptr error, tervol::core::Status status) {
                           result = error ? tervol::core::Status(tervol::core::Error("error interno")) : status;
                           io.stop();
                         });
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : workers) t.join();

  if (result && !result->ok()) {
    tervol::core::print_err("Error: " + result->error().text());
    return 1;
  }
  return 0;
}
