// The single-key mode of a terminal on standard input, and the return of the terminal's settings.
#pragma once

namespace platform {

// Gives the terminal on standard input back the settings it had before single-key mode was entered;
// nothing when the mode is not in force. Safe to call from a signal handler.
void RestoreTerminal();

}  // namespace platform
