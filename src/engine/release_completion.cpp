// Completing the new release beside the entries: copies to a new path, removals of what the new
// release no longer has, and its directories.
#include "engine/release_completion.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/messages.h"
#include "console/progress.h"
#include "container/release_manifest.h"
#include "engine/install_place.h"
#include "engine/release_names.h"
#include "engine/target_install.h"
#include "filesupport/checksum.h"
#include "filesupport/file_handle.h"
#include "filesupport/paths.h"
#include "platform/platform.h"
#include "platform/tree_names.h"
#include "state/run_state.h"

namespace {

std::unordered_set<std::string> CarriedKeys;
ReleaseWork Planned;

// A new path gets every file of the release; in place, the files the patch leaves out are already
// there as the release has them.
bool AppliesToNewPath() {
    return Run.SourcePath != Run.TargetPath;
}

bool IsCarried(const std::string& treeName) {
    return CarriedKeys.count(ReleaseNameKey(treeName)) != 0;
}

// True when the file holds exactly these bytes: its size, then its checksum, read once.
bool HoldsReleaseBytes(const TreeFile& place, std::int64_t size, std::uint32_t checksum) {
    FileHandle file;
    const bool same = OpenForReading(place, file) && FileSizeOf(file) == size &&
                      SetFilePosition(file, 0) && FileChecksum(file, 0, 0) == checksum;
    CloseFile(file);
    return same;
}

// A name that some old release held and the new release has no longer, with the versions those
// releases held under it.
struct GoneName {
    std::string Name;
    std::vector<const GoneFile*> Versions;
};

// Every such name once, in the manifest's order. A name that the new release or the patch still
// has (in another spelling where the system compares names without case) is no such name.
std::vector<GoneName> GoneNames() {
    std::vector<GoneName> names;
    std::unordered_map<std::string, std::size_t> byKey;
    for (const OldReleaseRecord& release : LoadedManifest.OldReleases) {
        for (const GoneFile& gone : release.Gone) {
            const std::string name = ReleaseTreeName(gone.Name);
            if (ReleaseFileNamed(name) != nullptr || IsCarried(name)) {
                continue;
            }
            const auto [found, added] = byKey.emplace(ReleaseNameKey(name), names.size());
            if (added) {
                names.push_back({name, {}});
            }
            names[found->second].Versions.push_back(&gone);
        }
    }
    return names;
}

enum class GoneState { Absent, AsReleased, Changed };

// What stands at the gone name in the target tree, at the place settled for it: nothing (no
// file, or none reachable without a link), a file as an old release left it, or anything else,
// which is the user's and stays.
GoneState StateOfGoneFile(const GoneName& gone, InstallPlace& place) {
    place.Root = Run.TargetPath;
    place.KeepsBackup = true;
    place.Reachable = platform::ResolveTreeName(place.Root, gone.Name, place.Name);
    if (!place.Reachable ||
        platform::KindOfTreeName(place.Root, place.Name) != platform::PathKind::File) {
        return GoneState::Absent;
    }
    // A file that cannot be read cannot be told from the old release's: the run ends, in the check
    // pass before anything has changed, rather than keep it as the user's and claim success.
    FileHandle file;
    if (!OpenForReading(TreeFile(place.Root, place.Name), file)) {
        FatalMessage(MessageId::SourceReadFailed);
    }
    const std::int64_t size = FileSizeOf(file);
    const auto sized = [size](const GoneFile* version) { return version->Size == size; };
    std::uint32_t checksum = 0;
    bool released = false;
    if (std::any_of(gone.Versions.begin(), gone.Versions.end(), sized)) {
        if (!ReadWholeFileChecksum(file, checksum)) {
            FatalMessage(MessageId::SourceReadFailed);
        }
        released =
            std::any_of(gone.Versions.begin(), gone.Versions.end(), [&](const GoneFile* version) {
                return sized(version) && version->Checksum == checksum;
            });
    }
    CloseFile(file);
    return released ? GoneState::AsReleased : GoneState::Changed;
}

void ShowKeptChangedFile(bool quiet) {
    if (!quiet) {
        WriteOutputText(ExpandMessage(KeepingChangedOldFileText));
    }
}

// Whether a file of the release still needs its copy from the source tree: the patch does not carry
// it, and its place does not hold the release's bytes already (such a place is recorded as it is).
// The file's tree name becomes Run.CurrentName; place is where the copy goes.
bool NeedsCopy(const ManifestFile& file, InstallPlace& place) {
    const std::string name = ReleaseTreeName(file.Name);
    if (IsCarried(name)) {
        return false;
    }
    Run.CurrentName = name;
    place = FindInstallPlace(Backups::Kept);
    if (place.Reachable &&
        HoldsReleaseBytes(TreeFile(place.Root, place.Name), file.Size, file.Checksum)) {
        RecordPlace(place, PlaceUse::LeavesFile);
        return false;
    }
    return true;
}

bool CheckCopies(bool quiet) {
    for (const ManifestFile& file : LoadedManifest.Files) {
        InstallPlace place;
        if (!NeedsCopy(file, place)) {
            continue;
        }
        const std::string& name = Run.CurrentName;
        if (!HoldsReleaseBytes(TreeFile(Run.SourcePath, name), file.Size, file.Checksum)) {
            if (!quiet) {
                WriteMessage(MessageId::CheckingFile);
                WriteMessage(MessageId::NoSourceForRequiredFile);
            }
            return false;
        }
        if (!PlaceTakesFile(place, MessageId::ReplaceDenied, quiet)) {
            return false;
        }
        RecordPlace(place, PlaceUse::ReplacesFile);
        ++Planned.Copies;
        Planned.LargestCopy = std::max(Planned.LargestCopy, file.Size);
    }
    return true;
}

bool CheckRemovals(bool quiet) {
    for (const GoneName& gone : GoneNames()) {
        Run.CurrentName = gone.Name;
        InstallPlace place;
        const GoneState state = StateOfGoneFile(gone, place);
        // One line for each kept file: the apply pass's, or this pass's when a test run has
        // no apply pass.
        if (state == GoneState::Changed) {
            ShowKeptChangedFile(quiet || !Run.TestMode);
        }
        if (state != GoneState::AsReleased) {
            continue;
        }
        if (!PlaceTakesFile(place, MessageId::BackupDenied, quiet)) {
            return false;
        }
        ++Planned.Removals;
    }
    return true;
}

// Each empty directory of the release exists, or can be made where it is missing.
bool CheckEmptyDirectories(bool quiet) {
    for (const std::string& directory : LoadedManifest.EmptyDirectories) {
        Run.CurrentName = ReleaseTreeName(directory);
        std::string resolved;
        const bool reachable = platform::ResolveTreeName(Run.TargetPath, Run.CurrentName, resolved);
        const platform::PathKind kind = platform::KindOfTreeName(Run.TargetPath, resolved);
        const bool usable =
            reachable &&
            (kind == platform::PathKind::Directory ||
             (kind == platform::PathKind::Missing &&
              platform::TreeDirectoryIsWritable(Run.TargetPath, DirectoryOfName(resolved))));
        if (!usable) {
            if (!quiet) {
                ReportPlaceProblem(reachable ? PlaceProblem::NotWritable : PlaceProblem::InTheWay,
                                   MessageId::FileWriteFailed);
            }
            return false;
        }
    }
    return true;
}

std::int32_t DepthOf(const std::string& name) {
    return static_cast<std::int32_t>(std::count(name.begin(), name.end(), platform::PathSeparator));
}

// True when the name is the backup directory or lies inside it.
bool InBackupDirectory(const std::string& name) {
    const std::string backup = ReleaseNameKey(Run.BackupDirName);
    const std::string key = ReleaseNameKey(name);
    return key == backup || key.starts_with(backup + platform::PathSeparator);
}

// Removes, deepest first, each directory on the way to a gone name that holds nothing now, unless
// the release has it as an empty directory; one that holds anything is never removed.
void RemoveEmptiedDirectories(const std::vector<std::string>& goneNames) {
    std::unordered_set<std::string> kept;
    for (const std::string& directory : LoadedManifest.EmptyDirectories) {
        kept.insert(ReleaseNameKey(ReleaseTreeName(directory)));
    }
    std::vector<std::string> directories;
    std::unordered_set<std::string> seen;
    for (const std::string& name : goneNames) {
        for (std::string directory = DirectoryOfName(name); !directory.empty();
             directory = DirectoryOfName(directory)) {
            if (seen.insert(ReleaseNameKey(directory)).second) {
                directories.push_back(directory);
            }
        }
    }
    std::stable_sort(
        directories.begin(), directories.end(),
        [](const std::string& a, const std::string& b) { return DepthOf(a) > DepthOf(b); });
    // The directories whose entries changed, to be flushed; a removed directory is no longer
    // there to flush, and its own removal is flushed with its parent.
    std::vector<std::string> parents;
    std::unordered_set<std::string> removed;
    for (const std::string& directory : directories) {
        std::string resolved;
        if (kept.count(ReleaseNameKey(directory)) != 0 || InBackupDirectory(directory) ||
            !platform::ResolveTreeName(Run.TargetPath, directory, resolved) ||
            platform::KindOfTreeName(Run.TargetPath, resolved) != platform::PathKind::Directory ||
            !platform::TreeDirectoryNames(Run.TargetPath, resolved).empty()) {
            continue;
        }
        Run.CurrentName = resolved;
        if (!platform::RemoveEmptyTreeDirectory(Run.TargetPath, resolved)) {
            FatalText(ExpandMessage(DirectoryRemovalFailedText));
        }
        removed.insert(ReleaseNameKey(resolved));
        parents.push_back(DirectoryOfName(resolved));
    }
    for (const std::string& parent : parents) {
        if (removed.count(ReleaseNameKey(parent)) == 0) {
            NoteChangedDirectory(Run.TargetPath, parent);
        }
    }
}

void MakeEmptyDirectories() {
    for (const std::string& directory : LoadedManifest.EmptyDirectories) {
        Run.CurrentName = ReleaseTreeName(directory);
        std::string resolved;
        platform::ResolveTreeName(Run.TargetPath, Run.CurrentName, resolved);
        if (platform::KindOfTreeName(Run.TargetPath, resolved) == platform::PathKind::Directory) {
            continue;
        }
        if (!platform::MakeTreeDirectories(Run.TargetPath, resolved)) {
            FatalMessage(MessageId::FileWriteFailed);
        }
        NoteChangedDirectory(Run.TargetPath, DirectoryOfName(resolved));
    }
}

}  // namespace

void BeginReleasePass() {
    CarriedKeys.clear();
    if (ManifestLoaded) {
        IndexReleaseManifest();
    }
}

void NoteCarriedName(const std::string& name) {
    if (ManifestLoaded) {
        CarriedKeys.insert(ReleaseNameKey(name));
    }
}

bool CompletesRelease() {
    return ManifestLoaded && Run.DirectoryPatch;
}

bool CheckReleaseCompletion(bool quiet) {
    Planned = ReleaseWork{};
    return (!AppliesToNewPath() || CheckCopies(quiet)) && CheckRemovals(quiet) &&
           CheckEmptyDirectories(quiet);
}

void CopyReleaseFiles() {
    if (!AppliesToNewPath()) {
        return;
    }
    for (const ManifestFile& file : LoadedManifest.Files) {
        InstallPlace place;
        if (!NeedsCopy(file, place)) {
            continue;
        }
        const std::string& name = Run.CurrentName;
        FileHandle source;
        if (!OpenForReading(TreeFile(Run.SourcePath, name), source)) {
            FatalMessage(MessageId::SourceReadFailed);
        }
        WriteOutputText(ExpandMessage(CopyingFileText));
        BeginFileProgress();
        InstallReleaseCopy(place, source, file.Checksum);
        EndFileProgress();
        CloseFile(source);
        RecordPlace(place, PlaceUse::LeavesFile);
    }
}

void RemoveGoneFiles() {
    std::vector<std::string> names;
    for (const GoneName& gone : GoneNames()) {
        Run.CurrentName = gone.Name;
        InstallPlace place;
        const GoneState state = StateOfGoneFile(gone, place);
        if (state == GoneState::Changed) {
            ShowKeptChangedFile(false);
        } else if (state == GoneState::AsReleased) {
            WriteOutputText(ExpandMessage(RemovingOldFileText));
            MoveToBackup(place);
        }
        names.push_back(place.Reachable ? place.Name : gone.Name);
    }
    // The removals reach the disk before the directories they emptied go.
    FinishInstallations();
    RemoveEmptiedDirectories(names);
    MakeEmptyDirectories();
    FinishInstallations();
}

const ReleaseWork& PlannedReleaseWork() {
    return Planned;
}

std::string PlannedReleaseWorkText() {
    return std::string(FilesToRemoveText) + DecimalText(Planned.Removals) + FilesToCopyText +
           DecimalText(Planned.Copies) + "." + OutputLineBreak;
}
