// The end of the process: the terminal gets its settings back, then the process exits.
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/posix/posix_process_end.h"
#include "platform/posix/posix_terminal.h"

namespace platform {

#if defined(MENDRIX_FUZZING)
std::jmp_buf* EndProcessJump = nullptr;
ExitStatus EndedStatus = ExitSuccess;
#endif

void EndProcess(ExitStatus status) {
    RestoreTerminal();
#if defined(MENDRIX_FUZZING)
    if (EndProcessJump != nullptr) {
        EndedStatus = status;
        std::longjmp(*EndProcessJump, 1);
    }
#endif
    exit(status);
}

}  // namespace platform
