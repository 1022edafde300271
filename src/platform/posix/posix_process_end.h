// The way back from an ended run that the fuzz build gives its targets, so that one process can try
// input after input. The normal build has none of this.
#pragma once

#if defined(MENDRIX_FUZZING)
#include <csetjmp>

#include "platform/platform.h"

namespace platform {

// While set, EndProcess restores the terminal, keeps the status in EndedStatus and jumps here with
// the value 1 instead of ending the process. Nothing between the end and the jump runs destructors.
extern std::jmp_buf* EndProcessJump;
extern ExitStatus EndedStatus;

}  // namespace platform
#endif
