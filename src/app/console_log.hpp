#pragma once

namespace tervol::app {

// Started with arguments: the given descriptors stay (a Linux process has no parent console to
// attach to). Started without: the per-run log file "$XDG_STATE_HOME/Tervol Link/tervol-link.log"
// (default ~/.local/state) is emptied and, when standard error is missing, becomes standard
// error (and standard output when that is missing too) with its first line written.
// Never fails; output for a missing descriptor is dropped later.
void setup_console_and_log(int argc);

}  // namespace tervol::app
