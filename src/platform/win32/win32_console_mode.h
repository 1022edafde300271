// The console input mode while keys are read one at a time, and its return.
#pragma once

namespace platform {

// Gives the console input back the mode it had before the first key wait; nothing when the mode
// was never changed. The control handler calls it too.
void RestoreConsoleMode();

}  // namespace platform
