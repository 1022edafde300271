// Fuzz target: the input is a patch file. It is opened and every entry header walked to the end,
// embedded data passed over, as a check pass walks them.
#include <cstddef>
#include <cstdint>

#include "container/container_format.h"
#include "container/entry_header.h"
#include "container/patch_loading.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "fuzz_run.h"
#include "state/run_state.h"

namespace {

void WalkEntries() {
    InitTempDir();
    Run.PatchPath = Place.PatchPath;
    Run.SourcePath = Place.Tree;
    Run.TargetPath = Place.Tree;
    OpenPatch();
    StartEntryWalk();
    for (;;) {
        const int kind = ReadEntryHeader();
        if (kind == EndOfEntries) {
            break;
        }
        if (kind == EmbeddedFileKind) {
            SkipEmbeddedContents();
        }
        if (!Run.DirectoryPatch) {
            break;
        }
    }
    CloseFile(PatchFile);
    CleanUp();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteScratchFile(Place.PatchPath, data, size);
    RunUntilEnd(WalkEntries);
    CheckAfterRun();
    return 0;
}
