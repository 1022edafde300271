// The temporary directory and the numbered temporary files in it.
#include "filesupport/temp_files.h"

#include "console/messages.h"
#include "driver/run_state.h"

namespace {

// Creation fails for other reasons than a taken name only when the directory is unusable; a few
// tries tell that apart from a race with another program.
constexpr int MaxCreateFailures = 16;

}  // namespace

void InitTempDir() {
    // The work files live in a directory of their own that no other user can enter, whatever the
    // permissions of the system's temporary directory: nobody can replace a file between the
    // moment it is verified and the moment it is used.
    Run.TempDir = platform::CreateWorkDirectory(platform::TemporaryDirectory());
    if (Run.TempDir.empty()) {
        FatalMessage(7);
    }
}

std::string TempFileName() {
    for (std::int32_t n = 0;; ++n) {
        std::string candidate = Run.TempDir + "VNX" + DecimalText(n) + ".tmp";
        if (!platform::NameIsTaken(candidate)) {
            return candidate;
        }
    }
}

void CreateTempFile(FileHandle& file) {
    for (int failures = 0; failures < MaxCreateFailures; ++failures) {
        if (CreateExclusively(file, TempFileName())) {
            return;
        }
    }
    FatalMessage(7);
}
