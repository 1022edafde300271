// The guard that keeps a console stop from falling between two steps that belong together: the
// control handler runs on a thread of its own and takes the guard before it cleans up.
#pragma once

#include <windows.h>

namespace platform {

CRITICAL_SECTION& StopGuard();

}  // namespace platform
