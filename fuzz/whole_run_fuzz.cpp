// Fuzz target: the input is a patch file, run as the program runs it over a small scratch tree
// laid out anew for every input: opened, checked, and applied when the check passed.
#include <cstddef>
#include <cstdint>

#include "container/patch_loading.h"
#include "engine/entry_processing.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "fuzz_run.h"
#include "scratch_tree.h"
#include "state/run_state.h"

namespace {

// Until the apply pass begins, the run may change nothing in the tree.
bool ApplyPassStarted = false;

void RunWholePatch() {
    InitTempDir();
    Run.PatchPath = Place.PatchPath;
    OpenPatch();
    Run.SourcePath = Run.DirectoryPatch ? Place.Tree : Place.Tree + "/" + SingleFileTarget;
    Run.TargetPath = Run.SourcePath;
    if (ProcessEntries(Pass::Check)) {
        CheckTreeUnchanged();
        ApplyPassStarted = true;
        ProcessEntries(Pass::Apply);
    }
    CloseFile(PatchFile);
    CleanUp();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteScratchFile(Place.PatchPath, data, size);
    RebuildScratchTree();
    ApplyPassStarted = false;
    RunUntilEnd(RunWholePatch);
    if (!ApplyPassStarted) {
        CheckTreeUnchanged();
    }
    CheckAfterRun();
    return 0;
}
