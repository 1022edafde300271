// Checking and applying every entry of the loaded patch: the target and source tests, the version
// chain from the first matching old version, the final verification and the installation.
#include "engine/entry_processing.h"

#include <cstdint>
#include <string>

#include "console/messages.h"
#include "container/container_format.h"
#include "container/entry_header.h"
#include "container/patch_loading.h"
#include "container/patch_reading.h"
#include "driver/run_state.h"
#include "engine/checksum.h"
#include "engine/delta_decoder.h"
#include "engine/target_install.h"
#include "filesupport/file_handle.h"
#include "filesupport/file_operations.h"
#include "filesupport/work_files.h"

namespace {

// Whether the open file's checksum, with the new version's window left out, is the new one. Reads
// the file once, sequentially.
bool HasNewChecksum(FileHandle& file) {
    const ExclusionWindow& window = CurrentEntry.NewWindow;
    return FileChecksum(file, window.windowOffset, window.windowLength) ==
           CurrentEntry.Header.NewChecksum;
}

// True when the file at path holds the new version: its size, then its checksum.
bool HoldsNewVersion(const std::string& path) {
    FileHandle file;
    if (!OpenForReading(file, path)) {
        return false;
    }
    const bool same = FileSizeOf(file) == CurrentEntry.Header.NewSize && HasNewChecksum(file);
    CloseFile(file);
    return same;
}

// The old file of the entry under the given name: the source file itself in a single-file patch.
std::string SourceFileNamed(const std::string& name) {
    return Run.DirectoryPatch ? JoinPath(Run.SourcePath, name) : Run.SourcePath;
}

// A step output that has been read or installed is of no more use.
void DeleteStepOutput(const std::string& path) {
    ForgetStepOutput(path);
    TryDeleteFile(path);
}

// Runs the chain from the first version whose old file, or its copy in the backup directory below
// the source, matches, through every later version. True when it ran; resultPath is then the last
// step's output. The chain always ends with the entry's last version, so the read position ends
// after the entry.
bool RunVersionChain(std::string& resultPath) {
    const int count = CurrentEntry.Header.VersionCount;
    bool chainStarted = false;
    std::string chainInput;
    for (int k = 0; k < count; ++k) {
        const VersionSlot& slot = CurrentEntry.Versions[k];
        const std::int32_t expectedOutputSize = k + 1 < count
                                                    ? CurrentEntry.Versions[k + 1].Record.SourceSize
                                                    : CurrentEntry.Header.NewSize;
        const bool startsChain = !chainStarted;
        if (startsChain) {
            chainInput = SourceFileNamed(slot.Name);
        }
        std::string output;
        bool produced = ApplyVersionStep(slot.Record, slot.DataOffset, chainInput, slot.Window,
                                         expectedOutputSize, startsChain, startsChain, output);
        // A single-file patch has no version names, so there is no backup copy to look for.
        if (!produced && Run.DirectoryPatch) {
            chainInput = JoinPath(JoinPath(Run.SourcePath, Run.BackupDirName), slot.Name);
            produced = ApplyVersionStep(slot.Record, slot.DataOffset, chainInput, slot.Window,
                                        expectedOutputSize, true, true, output);
        }
        if (!produced) {
            continue;
        }
        // The old file that started the chain is never deleted; a previous output is.
        if (!startsChain) {
            DeleteStepOutput(chainInput);
        }
        chainStarted = true;
        chainInput = output;
    }
    if (chainStarted) {
        resultPath = chainInput;
    }
    return chainStarted;
}

// Puts the verified result at the entry's target.
void InstallResult(const std::string& resultPath, bool sourceIsNew) {
    const std::string& target = CurrentEntry.TargetFile;
    // A target whose source already holds the new version is replaced without a backup.
    if (Run.DirectoryPatch && !sourceIsNew) {
        BackupTarget(target);
    }
    // In a directory patch the old target is now in the backup directory (or still at its place
    // when the source was new); in a single-file patch it is still at its place. The new file is
    // at resultPath.
    if (resultPath != target) {
        CopyToTarget(resultPath, target);
    }
    // The new file is at the target; resultPath still holds it too.
}

// Verifies the result against the new checksum and, in apply mode, installs it. False on a
// mismatch in a quiet pass; nothing of the entry has been changed then.
bool VerifyAndInstall(const std::string& resultPath, bool sourceIsNew, bool checkOnly, bool quiet) {
    FileHandle result;
    const bool verified = OpenForReading(result, resultPath) && HasNewChecksum(result);
    CloseFile(result);
    if (!verified && !quiet) {
        FatalMessage(11);
    }
    if (verified && !checkOnly) {
        InstallResult(resultPath, sourceIsNew);
    }
    if (!sourceIsNew) {
        DeleteStepOutput(resultPath);
    }
    return verified;
}

// Checks or applies one patched-file entry; false when the walk must stop.
bool ProcessPatchedEntry(bool checkOnly, bool quiet) {
    // The opening line and the outcome form one line, which a check of a single-file patch omits.
    const bool writeLine = !quiet && (!checkOnly || Run.DirectoryPatch);
    if (writeLine) {
        WriteMessage(checkOnly ? 18 : 21);
    }
    const bool targetUpToDate = HoldsNewVersion(CurrentEntry.TargetFile);
    bool sourceIsNew = false;
    bool chainStarted = false;
    std::string resultPath;
    if (!targetUpToDate) {
        // The source test uses the entry's own name, not a version name.
        resultPath = SourceFileNamed(Run.CurrentName);
        sourceIsNew = HoldsNewVersion(resultPath);
        chainStarted = sourceIsNew || RunVersionChain(resultPath);
    }
    if (chainStarted) {
        if (!VerifyAndInstall(resultPath, sourceIsNew, checkOnly, quiet)) {
            return false;
        }
        if (writeLine) {
            WriteMessage(38);
        }
        return true;
    }
    if (targetUpToDate) {
        if (writeLine) {
            WriteMessage(37);
        }
        return true;
    }
    if (CurrentEntry.FileOptional) {
        if (!quiet) {
            WriteMessage(35);
        }
        return true;
    }
    if (!quiet && Run.DirectoryPatch) {
        WriteMessage(36);
    }
    return false;
}

}  // namespace

bool ProcessEntries(bool checkOnly, bool quiet) {
    SetPatchReadPosition(EntriesStart);
    for (;;) {
        const int kind = ReadEntryHeader();
        if (kind == EndOfEntries) {
            return true;
        }
        if (kind == PatchedFileKind) {
            if (!ProcessPatchedEntry(checkOnly, quiet)) {
                return false;
            }
        } else {
            if (!quiet) {
                WriteMessage(checkOnly ? 19 : 20);
            }
            // Needed in both modes: only this moves the read position past the embedded data.
            ProcessEmbeddedEntry(checkOnly);
        }
        if (!Run.DirectoryPatch) {
            return true;
        }
    }
}
