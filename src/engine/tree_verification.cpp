// Verifying a tree against the new release: every file of the release at its name, with its size,
// checksum and execute bit; every other file of the tree named, the backup directory left out.
#include "engine/tree_verification.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/messages.h"
#include "container/entry_header.h"
#include "container/release_manifest.h"
#include "engine/release_names.h"
#include "filesupport/checksum.h"
#include "filesupport/file_handle.h"
#include "filesupport/paths.h"
#include "platform/platform.h"
#include "platform/tree_names.h"
#include "state/run_state.h"

namespace {

// The old versions the patch knows of each entry's file, by the entry's name.
struct KnownVersion {
    std::int32_t Size = 0;
    std::uint32_t Checksum = 0;
    // IsOldVersion leaves this byte range out of the checksum, so a file that differs from the old
    // version only inside the window still counts as that version.
    ExclusionWindow Window;
};
// Keyed by ReleaseNameKey, so lookups have to pass their names through it too. The map outlives a
// call, which is why ReadOldVersions clears it first.
std::unordered_map<std::string, std::vector<KnownVersion>> OldVersionsByName;

// Walks the entry headers from the start and collects each entry's version slots; this has to be
// done before the first IsOldVersion call.
void ReadOldVersions() {
    OldVersionsByName.clear();
    StartEntryWalk();
    for (;;) {
        const int kind = ReadEntryHeader();
        if (kind == EndOfEntries) {
            break;
        }
        // An embedded file's entry adds no old versions, but its contents have to be passed over
        // before the next header can be read.
        if (kind == EmbeddedFileKind) {
            SkipEmbeddedContents();
        } else {
            // Entries that share a key append to one list. A single-file patch uses one fixed key,
            // the same one that VerifyTreeAgainstRelease passes on.
            std::vector<KnownVersion>& versions =
                OldVersionsByName[ReleaseNameKey(Run.DirectoryPatch ? Run.CurrentName : "")];
            for (int k = 0; k < CurrentEntry.Header.VersionCount; ++k) {
                const VersionSlot& slot = CurrentEntry.Versions[k];
                versions.push_back(
                    {slot.Record.SourceSize, slot.Record.SourceChecksum, slot.Window});
            }
        }
        // A single-file patch is described by its first entry, so the walk ends there.
        if (!Run.DirectoryPatch) {
            break;
        }
    }
}

std::int32_t Differences = 0;

// The message text takes its name from Run.CurrentName, so callers set that before they report a
// difference.
void ShowDifference(const char* text) {
    WriteOutputText(ExpandMessage(text));
    ++Differences;
}

bool IsOldVersion(FileHandle& file, std::int64_t size, const std::string& key) {
    const auto found = OldVersionsByName.find(key);
    if (found == OldVersionsByName.end()) {
        return false;
    }
    for (const KnownVersion& version : found->second) {
        // The cheap size test comes first, so the file is read only for versions of equal length.
        // Each checksum moves the file position, hence the seek before every attempt; a failed
        // seek counts as no match.
        if (version.Size == size && SetFilePosition(file, 0) &&
            FileChecksum(file, version.Window.windowOffset, version.Window.windowLength) ==
                version.Checksum) {
            return true;
        }
    }
    return false;
}

// The release's file at the name below the root, %m showing the name.
void VerifyReleaseFile(const std::string& root, const std::string& name, const ManifestFile& file,
                       const std::string& versionKey) {
    std::string resolved;
    FileHandle installed;
    if (!platform::ResolveTreeName(root, name, resolved) ||
        !OpenForReading(TreeFile(root, resolved), installed)) {
        ShowDifference(VerifiedMissingText);
        return;
    }
    const std::int64_t size = FileSizeOf(installed);
    // Starts as the wanted bit and is compared only if ReadExecutable succeeds, so a mode that
    // cannot be read gives no difference. The mode is looked at only when the contents match,
    // which limits a file to one line.
    bool executable = file.Executable;
    if (size == file.Size && SetFilePosition(installed, 0) &&
        FileChecksum(installed, 0, 0) == file.Checksum) {
        if (platform::ReadExecutable(installed.Native, executable) &&
            executable != file.Executable) {
            ShowDifference(VerifiedModeText);
        }
    } else if (IsOldVersion(installed, size, versionKey)) {
        ShowDifference(VerifiedOldVersionText);
    } else {
        ShowDifference(VerifiedChangedText);
    }
    CloseFile(installed);
}

// Both sets hold ReleaseNameKey keys. A name may be in both, when an old release lost a file that
// the new one has again; Files is asked first, so such a file is not reported as left over.
struct ReleaseNames {
    std::unordered_set<std::string> Files;
    std::unordered_set<std::string> Gone;
};

// Names every file below the directory that the release does not have, in name order, the
// backup directory left out.
void ShowFilesBeyondRelease(const std::string& root, const std::string& directory,
                            const ReleaseNames& release) {
    std::vector<std::string> names = platform::TreeDirectoryNames(root, directory);
    std::sort(names.begin(), names.end());
    for (const std::string& leaf : names) {
        const std::string name = platform::JoinTreeNames(directory, leaf);
        const std::string key = ReleaseNameKey(name);
        // The key covers the whole name below the root, so only the backup directory itself is
        // skipped: with a backup directory "old", a directory "sub/old" is still searched.
        if (key == ReleaseNameKey(Run.BackupDirName)) {
            continue;
        }
        // Directories get no line of their own, so an extra directory without files goes
        // unreported.
        if (platform::KindOfTreeName(root, name) == platform::PathKind::Directory) {
            ShowFilesBeyondRelease(root, name, release);
        } else if (release.Files.count(key) == 0) {
            Run.CurrentName = name;
            ShowDifference(release.Gone.count(key) != 0 ? VerifiedLeftOverText : VerifiedExtraText);
        }
    }
}

void VerifyDirectoryTree(const std::string& root) {
    ReleaseNames release;
    for (const ManifestFile& file : LoadedManifest.Files) {
        Run.CurrentName = ReleaseTreeName(file.Name);
        const std::string key = ReleaseNameKey(Run.CurrentName);
        release.Files.insert(key);
        VerifyReleaseFile(root, Run.CurrentName, file, key);
    }
    // Something other than a directory at this name is reported as a missing directory too.
    for (const std::string& directory : LoadedManifest.EmptyDirectories) {
        Run.CurrentName = ReleaseTreeName(directory);
        std::string resolved;
        if (!platform::ResolveTreeName(root, Run.CurrentName, resolved) ||
            platform::KindOfTreeName(root, resolved) != platform::PathKind::Directory) {
            ShowDifference(VerifiedMissingDirectoryText);
        }
    }
    for (const OldReleaseRecord& old : LoadedManifest.OldReleases) {
        for (const GoneFile& gone : old.Gone) {
            release.Gone.insert(ReleaseNameKey(ReleaseTreeName(gone.Name)));
        }
    }
    // Runs last because it needs both sets complete; a release file not yet in Files would be
    // shown as extra.
    ShowFilesBeyondRelease(root, std::string(), release);
}

}  // namespace

std::int32_t VerifyTreeAgainstRelease(const std::string& path) {
    Differences = 0;
    IndexReleaseManifest();
    ReadOldVersions();
    if (Run.DirectoryPatch) {
        VerifyDirectoryTree(path);
    } else if (!LoadedManifest.Files.empty()) {
        Run.CurrentName = path;
        // The file's own directory serves as the root and its last component as the name, so the
        // installed file may be named differently from the manifest's.
        VerifyReleaseFile(DirectoryOfFile(path), LastComponentOf(path), LoadedManifest.Files[0],
                          ReleaseNameKey(""));
    }
    platform::ForgetTreeDirectories();
    return Differences;
}
