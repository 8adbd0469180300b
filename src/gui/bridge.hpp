#pragma once
// The operations behind the window's session buttons. All run on the UI thread; the tasks they
// start run on the window's runtime, never touch the GuiState and report through the
// UiEventQueue, each event tagged with its task's generation.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/gui_state.hpp"

namespace tervol::gui {

// Starts sharing this computer unless it is already on: a new sharing task with the next
// generation, retrying after each failed attempt until told to stop.
void start_sharing(GuiState& state);
// Tells the current sharing task to stop (the switch shows off at once, and so does the last
// failure's text); the task reports HostStopped when it has ended.
void stop_sharing(GuiState& state);
// "Desconectar al cliente": the host flow closes the live session and keeps sharing.
void disconnect_viewer(GuiState& state);

// The connect form once checked: the nine digits and the password without white space around it.
struct ConnectForm {
  std::string id;
  std::string password;
};
// The form, or the message that refuses it (the ID is checked first).
[[nodiscard]] std::variant<ConnectForm, std::string> check_connect_form(const std::string& id_input,
                                                                        const std::string& password_input);

// Checks the connect form, saves the ID, makes the session record and starts its task; a
// refused form only sets connect_message.
void connect_to_peer(GuiState& state);
// "Cancelar" and "Desconectar": wakes the session's stop signal; the record goes with
// ConnectEnded.
void end_connection(GuiState& state);

// Queues the files on the connected side: the session's when connected to another computer,
// else this computer's viewer. Any file that no open channel takes sets the red notice.
void send_files(GuiState& state, const std::vector<std::filesystem::path>& paths);

// Opens the file dialog and returns at once; chosen files come back as FilesPicked, a cancelled
// dialog gives nothing.
void pick_files_to_send(GuiState& state);
// Waits for the dialog and pushes what was chosen, if anything; a dialog still open when `stop`
// is notified is closed and nothing is pushed.
awaitable<void> pick_files_task(UiEventQueue queue, core::StopSignal stop);

// The ASCII digits of `text`, in order.
[[nodiscard]] std::string digits_only(const std::string& text);

inline constexpr const char* id_digits_message = "El ID debe tener 9 dígitos.";
inline constexpr const char* password_prompt_text = "Escribe la contraseña.";
inline constexpr const char* no_peer_for_files = "No hay ningún equipo conectado al que enviar archivos.";
inline constexpr const char* file_dialog_title = "Enviar archivo";
// What a sharing attempt reports when its flow ended without an error.
inline constexpr const char* host_disconnected_text = "desconectado";
// What a connection shows when its task failed instead of returning (the cause is in the log).
inline constexpr const char* internal_error_text = "error interno";

}  // namespace tervol::gui
