// The main sequence of a run.
#include "driver/run_patch.h"

#include "container/patch_loading.h"
#include "filesupport/temp_files.h"

void RunPatch() {
    InitTempDir();
    OpenPatch();
}
