#include "app/startup.hpp"

#include <exception>
#include <optional>

#include "core/console.hpp"
#include "app/console_log.hpp"
#include "app/modes.hpp"
#include "app/seal.hpp"

namespace tervol::app {

const std::string& usage_text() {
  static const std::string text =
      "Uso:\n"
      "  tervol-link [gui]                          Interfaz gráfica (por defecto al abrir el programa)\n"
      "  tervol-link serve [dirección]            Servidor de señalización (def. RD_LISTEN o 0.0.0.0:8080) y web de descargas\n"
      "                                           de los clientes en «/» (ficheros en RD_DESCARGAS, def. /opt/tervol-link/descargas)\n"
      "  tervol-link host                         Genera ID de 9 dígitos + contraseña, espera y comparte la pantalla\n"
      "  tervol-link connect <ID> <contraseña>    Conecta con un host y muestra/controla su pantalla en http://127.0.0.1:8090 (TERVOL_VIEW; la URL con token sale por consola)\n"
      "Panel web: http://127.0.0.1:8081 (cambia con RD_ADMIN; usuarios en RD_ADMIN_DATA).\n"
      "TURN (relé para NAT estricto) en `serve`: RD_TURN_SECRET + RD_TURN_LISTEN/RD_TURN_PUBLIC_IP (IP o nombre DNS; integrado) o RD_TURN_URLS (coturn).\n"
      "El servidor se indica con RD_SERVER (def. el sellado en el ejecutable o ws://127.0.0.1:8080; usa wss://... tras un proxy TLS).\n"
      "  tervol-link sellar <entrada> <salida> <wss://servidor/ws>   Copia el ejecutable con ese servidor por defecto (--ver <ejecutable> lo muestra)\n";
  return text;
}

void print_usage() {
  const std::string& text = usage_text();
  // One write of the whole block; the last line feed is added by print_err.
  core::print_err(std::string_view(text).substr(0, text.size() - 1));
}

bool opens_window(const std::vector<std::string>& args) {
  return args.size() < 2 || args[1] == "gui";
}

namespace {

int exit_status(const core::Status& result) {
  if (result) return 0;
  core::print_err("Error: " + result.error().text());
  return 1;
}

}  // namespace

int run_window_main(const std::vector<std::string>& args) {
  setup_console_and_log(static_cast<int>(args.size()));
  return exit_status(run_gui());
}

awaitable<std::optional<core::Status>> dispatch_mode(std::vector<std::string> args) {
  // Worked out for every mode, although only host and connect use it.
  std::string server_url = default_server_url();

  if (opens_window(args)) {
    print_usage();
    co_return std::nullopt;
  }
  const std::string& mode = args[1];
  if (mode == "host") co_return co_await host_command(std::move(server_url));
  if (mode == "connect" && args.size() >= 4) {
    co_return co_await connect_command(std::move(server_url), args[2], args[3]);
  }
  if (mode == "serve") {
    std::optional<std::string> listen;
    if (args.size() >= 3) listen = args[2];
    co_return co_await serve_command(std::move(listen));
  }
  if (mode == "sellar") {
    co_return seal_command(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  print_usage();
  co_return std::nullopt;
}

awaitable<std::optional<core::Status>> guard_mode(awaitable<std::optional<core::Status>> mode) {
  // A mode reports failures as values; anything thrown that still reaches here ends the mode as
  // an error instead of aborting the process.
  try {
    co_return co_await std::move(mode);
  } catch (const std::exception& e) {
    co_return core::Status(core::Error(e.what()));
  } catch (...) {
    co_return core::Status(core::Error("error interno"));
  }
}

awaitable<int> run_main(std::vector<std::string> args) {
  setup_console_and_log(static_cast<int>(args.size()));
  std::optional<core::Status> result = co_await guard_mode(dispatch_mode(std::move(args)));
  if (!result) co_return 1;
  co_return exit_status(*result);
}

}  // namespace tervol::app
