#pragma once
// Connecting to another computer: the form's checks, the session record and its task. All run
// on the UI thread; the task runs on the window's runtime, never touches the GuiState and
// reports through the UiEventQueue, each event tagged with its generation.

#include <string>
#include <variant>

#include "gui/gui_state.hpp"

namespace tervol::gui {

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

// The ASCII digits of `text`, in order.
[[nodiscard]] std::string digits_only(const std::string& text);

inline constexpr const char* id_digits_message = "El ID debe tener 9 dígitos.";
inline constexpr const char* password_prompt_text = "Escribe la contraseña.";
// What a connection shows when its task failed instead of returning (the cause is in the log).
inline constexpr const char* internal_error_text = "error interno";

}  // namespace tervol::gui
