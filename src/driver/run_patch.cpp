// The main sequence of a run: open the patch, settle the paths, check, search when allowed, apply.
#include "driver/run_patch.h"

#include "console/messages.h"
#include "console/progress.h"
#include "container/patch_loading.h"
#include "engine/entry_processing.h"
#include "engine/install_place.h"
#include "engine/kept_results.h"
#include "engine/release_completion.h"
#include "engine/target_install.h"
#include "filesupport/file_operations.h"
#include "filesupport/paths.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"
#include "search/target_search.h"
#include "state/run_state.h"

namespace {

// The patch may name a registry value that says where the software is installed; it then stands
// for the old path. Every failure of the lookup is silent.
void LookUpRegistryLocation() {
    if (Run.RegistryKeyPath.empty()) {
        return;
    }
    std::uint32_t length = 0;
    if (platform::QueryRegistryString(Run.RegistryKeyPath, Run.RegistryValueName, InfoBuffer,
                                      InfoBufferSize, length)) {
        Run.SourcePath = TextFromBuffer(InfoBuffer, length);
    }
}

void SettlePaths() {
    if (!Run.DirectoryPatch) {
        if (!FileIsPresent(Run.SourcePath)) {
            Run.AutoSearch = true;
        }
    } else if (FileIsPresent(Run.SourcePath) && Run.SourcePath == Run.TargetPath) {
        // A directory patch given one of the installed files applies to that file's directory.
        Run.SourcePath = DirectoryPrefixOf(Run.SourcePath);
        Run.TargetPath = Run.SourcePath;
    }
}

// The directory that the apply pass changes: the target directory, or the target file's directory.
std::string TargetDirectory() {
    return Run.DirectoryPatch ? Run.TargetPath : DirectoryOfFile(Run.TargetPath);
}

// No other run may be changing the tree, a tree inside it or a tree around it; the lock is held
// until the process ends.
void LockTargetTree() {
    if (!platform::LockTree(TargetDirectory())) {
        Run.SourcePath = Run.TargetPath;
        FatalText(ExpandMessage(TargetLockedText));
    }
}

// A run that will change a target it already knows takes the lock before the check pass, so that
// a second run says at once that it must wait instead of after checking the whole patch. A target
// that the search finds is known only after it.
bool LocksBeforeCheck() {
    return !Run.TestMode && !Run.AutoSearch;
}

// Before anything is changed, the disk must take the largest file the pass writes beside the file
// it replaces. From then on a stop leaves some files new.
void PrepareApplyPass() {
    if (!LocksBeforeCheck()) {
        LockTargetTree();
    }
    const std::int64_t free = platform::FreeSpaceAt(TargetDirectory());
    if (free >= 0 && free < LargestFileToInstall()) {
        FatalMessage(MessageId::PatchedFileWriteFailed);
    }
    platform::SetStopNotice(std::string(StoppedWhileApplyingText) + OutputLineBreak);
}

}  // namespace

void RunPatch() {
    platform::SetStopNotice(std::string(StoppedBeforeChangesText) + OutputLineBreak);
    if (!InitTempDir()) {
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    OpenPatch();
    LookUpRegistryLocation();
    SettlePaths();
    if (LocksBeforeCheck()) {
        LockTargetTree();
    }
    WriteMessage(MessageId::CheckingTarget);
    if (Run.AutoSearch) {
        if (Run.SourcePath == "." || !ProcessEntries(Pass::QuietCheck)) {
            RunTargetSearch();
        }
    } else if (!ProcessEntries(Pass::Check)) {
        FatalMessage(MessageId::NotApplicable);
    }
    if (Run.TestMode) {
        WriteMessage(MessageId::Applicable);
        if (CompletesRelease()) {
            WriteOutputText(PlannedReleaseWorkText());
        }
    } else {
        PrepareApplyPass();
        WriteMessage(MessageId::TestsOk);
        // The check pass proved every file can be produced; a file changed since then stops the
        // run rather than ending it as a success.
        if (!ProcessEntries(Pass::Apply)) {
            FatalMessage(MessageId::NotApplicable);
        }
    }
    WriteMessage(MessageId::Successful);
    EndLastLine();
    CloseFile(PatchFile);
}

void ResetRun() {
    ResetRunState();
    ForgetWorkFiles();
    ForgetLoadedPatch();
    ForgetKeptResults();
    ForgetEarlierPlaces();
    ForgetInstallations();
    ForgetOutputRoute();
}
