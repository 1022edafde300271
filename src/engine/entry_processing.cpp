// Checking and applying every entry of the loaded patch: the target and source tests, the version
// chain from the first matching old version, the final verification and the installation.
#include "engine/entry_processing.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "console/messages.h"
#include "console/progress.h"
#include "container/container_format.h"
#include "container/entry_header.h"
#include "container/patch_loading.h"
#include "container/patch_reading.h"
#include "engine/delta_decoder.h"
#include "engine/kept_results.h"
#include "engine/release_completion.h"
#include "engine/target_install.h"
#include "filesupport/checksum.h"
#include "filesupport/file_handle.h"
#include "filesupport/file_operations.h"
#include "filesupport/paths.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"
#include "state/run_state.h"

namespace {

// The largest file that the apply pass after the last check pass will write.
std::int64_t LargestInstall = 0;

// The source file when it already holds the new version: installed through this very handle.
FileHandle NewSourceFile;

// The number of the entry being processed in the current walk, from 0.
std::int32_t EntryNumber = 0;

// Where the last chain started: the version that matched and the old file that holds it.
std::int32_t ChainStartVersion = 0;
TreeFile ChainStartFile;

// Whether the open file's checksum, with the new version's window left out, is the new one. Reads
// the file once, sequentially, from its start wherever the file stands.
bool HasNewChecksum(FileHandle& file) {
    const ExclusionWindow& window = CurrentEntry.NewWindow;
    return FileChecksum(file, window.windowOffset, window.windowLength) ==
           CurrentEntry.Header.NewChecksum;
}

// True when the file holds the new version: its size, then its checksum, unless the check pass
// before found it new and it has not been written since. The file stays open in `file` when it
// does.
bool OpenNewVersion(FileHandle& file, const TreeFile& place, NewVersionPlace role) {
    bool same = OpenForReading(place, file) && FileSizeOf(file) == CurrentEntry.Header.NewSize;
    if (same && StillHoldsNewVersion(EntryNumber, role, file)) {
        return true;
    }
    // The apply pass copies a source found new checking every byte it copies, without asking
    // whether it was written meanwhile: only a target's finding is watched.
    const bool watched = same && role == NewVersionPlace::Target;
    platform::NativeFile watch = watched ? WatchBeforeVerifying(file) : platform::NativeFile{};
    same = same && HasNewChecksum(file);
    if (same && WatchVerifiedFiles) {
        KeepNewVersionWatch(EntryNumber, role, watch);
    } else {
        platform::EndWatch(watch);
    }
    if (!same) {
        CloseFile(file);
    }
    return same;
}

bool HoldsNewVersion(const TreeFile& place) {
    FileHandle file;
    const bool same = OpenNewVersion(file, place, NewVersionPlace::Target);
    CloseFile(file);
    return same;
}

// The target as the target test reads it: a single-file patch's target as the user named it, an
// entry's target below the target directory, never through a link.
TreeFile TargetFileOf(const InstallPlace& place) {
    return Run.DirectoryPatch ? TreeFile(place.Root, place.Name) : TreeFile(Run.TargetPath);
}

// The old file of the entry under the given name: the source file itself in a single-file patch.
TreeFile SourceFileNamed(const std::string& name) {
    return Run.DirectoryPatch ? TreeFile(Run.SourcePath, name) : TreeFile(Run.SourcePath);
}

// In the apply pass, installs the source that the check pass found holding the new version
// without reading it first: its installation checks every byte it copies against the new
// checksum. The source is then the new version, and the target is replaced without a backup. False
// when the check found no such source, or it has changed since: the entry goes on as usual.
bool InstallSourceFoundNew(InstallPlace& place) {
    if (!TakeNewVersionFinding(EntryNumber, NewVersionPlace::Source)) {
        return false;
    }
    FileHandle source;
    InstallPlace copied = place;
    copied.KeepsBackup = false;
    const bool installed = OpenForReading(SourceFileNamed(Run.CurrentName), source) &&
                           FileSizeOf(source) == CurrentEntry.Header.NewSize &&
                           InstallSourceIfNew(copied, source);
    CloseFile(source);
    if (installed) {
        place = copied;
    }
    return installed;
}

// The end of an entry whose file the apply pass has installed.
void EndInstalledEntry(const InstallPlace& place, bool writeLine) {
    RecordPlace(place, PlaceUse::LeavesFile);
    EndFileProgress();
    if (writeLine) {
        WriteMessage(MessageId::FileOk);
    }
}

// Puts in place first what the batch holds for any name the current entry reads or replaces: its
// target and the target's backup, and for a patched file its source and the old file of each
// version, at its place and in the backup directory below the source.
void InstallBatchBeforeEntry(EntryKind kind) {
    InstallBatchBeforeUsing(Run.TargetPath, Run.CurrentName);
    InstallBatchBeforeUsing(Run.TargetPath, JoinPath(Run.BackupDirName, Run.CurrentName));
    if (kind != PatchedFileKind) {
        return;
    }
    InstallBatchBeforeUsing(Run.SourcePath, Run.CurrentName);
    for (int k = 0; k < CurrentEntry.Header.VersionCount; ++k) {
        const std::string& name = CurrentEntry.Versions[k].Name;
        InstallBatchBeforeUsing(Run.SourcePath, name);
        InstallBatchBeforeUsing(Run.SourcePath, JoinPath(Run.BackupDirName, name));
    }
}

// A step output that has been read or installed is of no more use.
void DeleteStepOutput(const std::string& path) {
    ForgetStepOutput(path);
    TryDeleteFile(path);
}

// Runs the chain from the first version whose old file, or its copy in the backup directory below
// the source, matches, through every later version. True when it ran; its result is then open in
// StepOutputFile, at outputPath: a temporary file, or, given a final place, that place's partial
// file, which the last step writes (with keptBesidePlace, a kept partial file where one can be
// made). The chain always ends with the entry's last version, so the read position ends after the
// entry.
bool RunVersionChain(const InstallPlace* finalPlace, bool keptBesidePlace,
                     std::string& outputPath) {
    const int count = CurrentEntry.Header.VersionCount;
    bool chainStarted = false;
    TreeFile chainInput;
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
        const bool lastStep = k + 1 == count;
        StepOutputPlace = lastStep ? finalPlace : nullptr;
        StepOutputKeptBesidePlace = keptBesidePlace;
        // Only a check pass that keeps its results watches the files it verifies.
        StepOutputIsKept = lastStep && WatchVerifiedFiles;
        bool produced = ApplyVersionStep(slot.Record, slot.DataOffset, chainInput, slot.Window,
                                         expectedOutputSize, startsChain, startsChain, output);
        // A single-file patch has no version names, so there is no backup copy to look for.
        if (!produced && Run.DirectoryPatch) {
            chainInput = TreeFile(Run.SourcePath, JoinPath(Run.BackupDirName, slot.Name));
            produced = ApplyVersionStep(slot.Record, slot.DataOffset, chainInput, slot.Window,
                                        expectedOutputSize, true, true, output);
        }
        StepOutputPlace = nullptr;
        StepOutputKeptBesidePlace = false;
        StepOutputIsKept = false;
        if (!produced) {
            continue;
        }
        // The old file that started the chain is never deleted; a previous output is.
        if (startsChain) {
            ChainStartVersion = k;
            ChainStartFile = chainInput;
        } else {
            DeleteStepOutput(chainInput.Root);
        }
        chainStarted = true;
        chainInput = TreeFile(output);
    }
    if (chainStarted) {
        outputPath = chainInput.Root;
    }
    return chainStarted;
}

// Installs the result that the check pass kept for this entry, when the old file its chain
// started from still holds the version it held then (its size and checksum, as a chain's first step
// verifies them); the read position is already after the entry, where the chain would have left it.
// False when nothing usable was kept: the chain then runs as usual.
bool UseKeptResult(const InstallPlace& place) {
    KeptResult kept = TakeKeptResult(EntryNumber);
    if (kept.Path.empty()) {
        return false;
    }
    const VersionSlot& slot = CurrentEntry.Versions[kept.StartVersion];
    FileHandle start;
    bool unchanged =
        OpenForReading(kept.StartFile, start) && FileSizeOf(start) == slot.Record.SourceSize;
    // A file no program has opened for writing since its watch began, from before the check pass
    // verified it, holds what was verified.
    if (unchanged && !platform::UnwrittenSinceWatched(kept.StartWatch, start.Native)) {
        unchanged = FileChecksum(start, slot.Window.windowOffset, slot.Window.windowLength) ==
                    slot.Record.SourceChecksum;
    }
    platform::EndWatch(kept.StartWatch);
    CloseFile(start);
    if (!unchanged) {
        DiscardKeptResult(kept);
        return false;
    }
    if (kept.Partial.File.IsOpen) {
        return InstallKeptPartial(place, kept.Partial);
    }
    InstallKeptResult(place, kept.Path);
    return true;
}

// A check pass proves what the apply pass will do: the result is the new version, and its place
// takes it. False on a failure in a quiet pass; nothing has been changed. The disk must take the
// result beside what it replaces, unless it already has: a result kept beside its target.
bool CheckResult(const InstallPlace& place, bool verified, bool quiet, bool keptBeside) {
    if (!verified) {
        if (!quiet) {
            FatalMessage(MessageId::ChecksumMismatch);
        }
        return false;
    }
    if (!PlaceTakesFile(place, MessageId::ReplaceDenied, quiet)) {
        return false;
    }
    if (!keptBeside) {
        LargestInstall = std::max<std::int64_t>(LargestInstall, CurrentEntry.Header.NewSize);
    }
    return true;
}

// Checks or applies one patched-file entry; false when the walk must stop.
bool ProcessPatchedEntry(bool checkOnly, bool quiet) {
    // The opening line and the outcome form one line, which a check of a single-file patch omits.
    const bool writeLine = !quiet && (!checkOnly || Run.DirectoryPatch);
    if (writeLine) {
        WriteMessage(checkOnly ? MessageId::CheckingFile : MessageId::PatchingFile);
    }
    // Without a line of its own, the check of a single-file patch shows its progress at the start
    // of the empty line that follows the opening of the check.
    if (!quiet) {
        BeginFileProgress();
    }
    if (!checkOnly) {
        InstallBatchBeforeEntry(PatchedFileKind);
    }
    // The place is settled once: the target test, the backup and the installation all use it.
    InstallPlace place = FindInstallPlace(Run.DirectoryPatch ? Backups::Kept : Backups::NotKept);
    // A target that was not there a moment ago is not looked for again.
    const bool targetUpToDate =
        place.Reachable && !place.Missing && HoldsNewVersion(TargetFileOf(place));
    bool sourceIsNew = false;
    bool chainStarted = false;
    std::string outputPath;
    if (!targetUpToDate) {
        // The source test uses the entry's own name, not a version name.
        if (!checkOnly && InstallSourceFoundNew(place)) {
            EndInstalledEntry(place, writeLine);
            return true;
        }
        sourceIsNew = OpenNewVersion(NewSourceFile, SourceFileNamed(Run.CurrentName),
                                     NewVersionPlace::Source);
        // A target whose source already holds the new version is replaced without a backup.
        place.KeepsBackup = Run.DirectoryPatch && !sourceIsNew;
        if (!checkOnly && !sourceIsNew && UseKeptResult(place)) {
            EndInstalledEntry(place, writeLine);
            return true;
        }
        // The apply pass decodes the result straight into the partial file beside its target, and
        // so may the check pass before it.
        const bool keptBeside = checkOnly && !sourceIsNew && place.Reachable && KeepsBesideTarget();
        chainStarted = sourceIsNew || RunVersionChain(checkOnly && !keptBeside ? nullptr : &place,
                                                      keptBeside, outputPath);
    }
    if (chainStarted) {
        FileHandle& result = sourceIsNew ? NewSourceFile : StepOutputFile;
        const bool keptBeside = checkOnly && !sourceIsNew && StepOutputBesideTarget;
        bool done = true;
        // A new source passed its checksum in the source test, a step output as it was written.
        // The check pass before this apply pass has checked the place; the installation meets
        // whatever changed since with a failure of its own.
        if (checkOnly) {
            const bool verified =
                sourceIsNew || StepOutputChecksum() == CurrentEntry.Header.NewChecksum;
            done = CheckResult(place, verified, quiet, keptBeside);
        } else if (sourceIsNew) {
            InstallResult(place, result);
        } else {
            InstallDecodedResult(result, StepOutputChecksum());
        }
        const PartialFile partial = keptBeside ? KeepDecodedPartial(result) : PartialFile{};
        CloseFile(result);
        // The result of a check is a temporary file or a partial file beside its target, kept for
        // the apply pass where there is room; that of an apply pass is being installed.
        if (!sourceIsNew && checkOnly) {
            ForgetStepOutput(outputPath);
            KeptResult kept;
            kept.Entry = EntryNumber;
            kept.Path = outputPath;
            kept.Partial = partial;
            kept.StartVersion = ChainStartVersion;
            kept.StartFile = ChainStartFile;
            kept.StartWatch = TakeChainStartWatch();
            if (!done || Run.TestMode || !KeepResult(kept)) {
                DiscardKeptResult(kept);
            }
        }
        if (!done) {
            return false;
        }
        // Only a check asks for the backup directory; the apply pass makes it as it goes.
        RecordPlace(place,
                    checkOnly && place.KeepsBackup ? PlaceUse::ReplacesFile : PlaceUse::LeavesFile);
        EndFileProgress();
        if (writeLine) {
            WriteMessage(MessageId::FileOk);
        }
        return true;
    }
    EndFileProgress();
    if (targetUpToDate) {
        RecordPlace(place, PlaceUse::LeavesFile);
        if (writeLine) {
            WriteMessage(MessageId::AlreadyUpdated);
        }
        return true;
    }
    if (CurrentEntry.FileOptional) {
        if (!quiet) {
            WriteMessage(MessageId::NoSourceForOptionalFile);
        }
        return true;
    }
    if (!quiet && Run.DirectoryPatch) {
        WriteMessage(MessageId::NoSourceForRequiredFile);
    }
    return false;
}

// Consumes the data of the embedded entry just read. A check validates its place; an apply pass
// writes the file unless it already holds exactly these bytes. False when a quiet check finds the
// place unusable.
bool ProcessEmbeddedEntry(bool checkOnly, bool quiet) {
    const std::int32_t size = ReadPatchLength();
    std::uint8_t stamp[4];
    ReadPatch(stamp, sizeof stamp);
    if (!checkOnly) {
        InstallBatchBeforeEntry(EmbeddedFileKind);
    }
    const InstallPlace place = FindInstallPlace(Backups::Kept);
    const std::int64_t dataEnd = PatchReadPosition() + size;
    if (HoldsEmbeddedContents(place, size)) {
        SetPatchReadPosition(dataEnd);
        RecordPlace(place, PlaceUse::LeavesFile);
        return true;
    }
    if (!checkOnly) {
        InstallEmbeddedFile(place, size, LoadU32(stamp));
        RecordPlace(place, PlaceUse::LeavesFile);
        return true;
    }
    SetPatchReadPosition(dataEnd);
    if (!PlaceTakesFile(place, MessageId::FileWriteFailed, quiet)) {
        return false;
    }
    RecordPlace(place, PlaceUse::ReplacesFile);
    LargestInstall = std::max<std::int64_t>(LargestInstall, size);
    return true;
}

}  // namespace

bool ProcessEntries(Pass pass) {
    const bool checkOnly = pass != Pass::Apply;
    const bool quiet = pass == Pass::QuietCheck;
    if (checkOnly) {
        LargestInstall = 0;
        DiscardKeptResults();
    }
    WatchVerifiedFiles = checkOnly && !Run.TestMode;
    // The verbose check runs only where the run has locked the target, and the apply pass follows
    // it unless it fails.
    BeginKeptResultsPass(pass == Pass::Check);
    BeginReleasePass();
    StartEntryWalk();
    ForgetEarlierPlaces();
    bool completed = true;
    for (EntryNumber = 0; completed; ++EntryNumber) {
        const int kind = ReadEntryHeader();
        if (kind == EndOfEntries) {
            break;
        }
        NoteCarriedName(Run.CurrentName);
        if (kind == PatchedFileKind) {
            completed = ProcessPatchedEntry(checkOnly, quiet);
        } else {
            if (!quiet) {
                WriteMessage(checkOnly ? MessageId::SkippingEmbeddedFile
                                       : MessageId::WritingEmbeddedFile);
            }
            // Needed in both modes: only this moves the read position past the embedded data.
            completed = ProcessEmbeddedEntry(checkOnly, quiet);
        }
        if (!Run.DirectoryPatch) {
            break;
        }
    }
    // The release's other files follow the entries: checked after them, copied while their last
    // batch waits, and what the release no longer has removed once every new file is in place.
    const bool completesRelease = completed && CompletesRelease();
    if (checkOnly && completesRelease) {
        completed = CheckReleaseCompletion(quiet);
    }
    if (!checkOnly && completesRelease) {
        CopyReleaseFiles();
    }
    // Results the apply pass had no use for (their targets found new meanwhile) are removed before
    // the tree is completed, so that no directory holds one of them.
    if (!checkOnly) {
        DiscardKeptResults();
    }
    // Entries produced before a walk that stops stay installed, as each was reported.
    if (!checkOnly) {
        FinishInstallations();
    }
    if (!checkOnly && completesRelease) {
        RemoveGoneFiles();
    }
    platform::ForgetTreeDirectories();
    return completed;
}

std::int64_t LargestFileToInstall() {
    return CompletesRelease() ? std::max(LargestInstall, PlannedReleaseWork().LargestCopy)
                              : LargestInstall;
}
