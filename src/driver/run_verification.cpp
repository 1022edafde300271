// The verification of an installed tree: the patch loaded, every difference shown, a summary.
#include "driver/run_verification.h"

#include "console/messages.h"
#include "container/patch_loading.h"
#include "container/release_manifest.h"
#include "engine/tree_verification.h"
#include "filesupport/file_operations.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"
#include "state/run_state.h"

void RunVerification() {
    platform::SetStopNotice(std::string(StoppedBeforeChangesText) + OutputLineBreak);
    if (!InitTempDir()) {
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    LoadPatch();
    if (!ManifestLoaded) {
        FatalText(ExpandMessage(NoManifestText));
    }
    const std::int32_t differences = VerifyTreeAgainstRelease(Run.SourcePath);
    if (differences == 0) {
        WriteOutputText(ExpandMessage(TreeIsNewReleaseText));
    } else {
        WriteOutputText(ExpandMessage(TreeDiffersText) + DecimalText(differences) + ".");
    }
    EndLastLine();
    CloseFile(PatchFile);
    CleanUp();
    platform::EndProcess(differences == 0 ? platform::ExitSuccess : platform::ExitFailure);
}
