// The guard that keeps a console stop from falling between two steps that belong together: the
// control handler runs on a thread of its own and takes the guard before it cleans up.
#pragma once

#include <windows.h>

namespace platform {

CRITICAL_SECTION& StopGuard();

// Ends the output route's open line, if one is open, and writes the stop notice on the console
// route; called by the control handler under the guard.
void WriteStopNotice();

}  // namespace platform
