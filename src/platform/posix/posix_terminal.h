// The single-key mode of a terminal on standard input, the return of the terminal's settings, and
// what a stop writes on the way out.
#pragma once

namespace platform {

// Gives the terminal on standard input back the settings it had before single-key mode was entered;
// nothing when the mode is not in force. Safe to call from a signal handler.
void RestoreTerminal();

// Ends the output route's open line, if one is open, and writes the stop notice on the console
// route. System calls only, for the stop handler.
void WriteStopNotice();

}  // namespace platform
