// Results kept from the check pass for the apply pass. They live in the run's private work
// directory, which nobody else can enter, so the bytes the check verified are the bytes the apply
// pass installs; the clean-up removes the directory, and them with it, at every end of the run.
#include "engine/kept_results.h"

#include <algorithm>
#include <vector>

#include "container/entry_header.h"
#include "filesupport/file_operations.h"
#include "filesupport/paths.h"
#include "platform/platform.h"
#include "state/run_state.h"

namespace {

// Room left in the work directory's file system after keeping a result, for the decoding of the
// next entries and whatever else the system needs there.
constexpr std::int64_t KeptRoomReserve = std::int64_t{256} << 20;

// In the order of the entries.
std::vector<KeptResult> Kept;
// The place the kept results were checked for.
std::string KeptSourcePath;
std::string KeptTargetPath;

platform::NativeFile ChainStartWatch;

// A watch costs a few system calls in each pass; below this size reading the file again costs less.
constexpr std::int64_t WatchedFileMinimum = std::int64_t{64} << 10;

// Files found holding an entry's new version, in the order of the entries.
struct NewVersionWatch {
    std::int32_t Entry = 0;
    NewVersionPlace Place = NewVersionPlace::Target;
    std::uint32_t NewChecksum = 0;
    std::int32_t NewSize = 0;
    platform::NativeFile Watch;
};
std::vector<NewVersionWatch> NewVersionWatches;

bool SamePlaceAsChecked() {
    return Run.SourcePath == KeptSourcePath && Run.TargetPath == KeptTargetPath;
}

}  // namespace

bool WatchVerifiedFiles = false;

namespace {

bool KeptBesideTargets = false;

// The directory the target is, or holds the target file.
std::string TargetDirectory() {
    return Run.DirectoryPatch ? Run.TargetPath : DirectoryOfFile(Run.TargetPath);
}

}  // namespace

void BeginKeptResultsPass(bool checkBeforeApply) {
    KeptBesideTargets = checkBeforeApply && WatchVerifiedFiles &&
                        !platform::ShareFileSystem(Run.TempDir, TargetDirectory());
}

bool KeepsBesideTarget() {
    if (!KeptBesideTargets) {
        return false;
    }
    const std::int64_t free = platform::FreeSpaceAt(TargetDirectory());
    return free >= KeptRoomReserve + CurrentEntry.Header.NewSize;
}

platform::NativeFile WatchBeforeVerifying(FileHandle& file) {
    platform::NativeFile watch;
    if (WatchVerifiedFiles && FileSizeOf(file) >= WatchedFileMinimum) {
        platform::WatchForWriters(file.Native, watch);
    }
    return watch;
}

void WatchChainStart(FileHandle& source) {
    platform::EndWatch(ChainStartWatch);
    ChainStartWatch = WatchBeforeVerifying(source);
}

void KeepNewVersionWatch(std::int32_t entry, NewVersionPlace place, platform::NativeFile watch) {
    NewVersionWatches.push_back(
        {entry, place, CurrentEntry.Header.NewChecksum, CurrentEntry.Header.NewSize, watch});
}

namespace {

// The check pass's finding of the entry's new version at the place; none when it made none.
NewVersionWatch* NewVersionFinding(std::int32_t entry, NewVersionPlace place) {
    const auto found = std::lower_bound(
        NewVersionWatches.begin(), NewVersionWatches.end(), entry,
        [](const NewVersionWatch& kept, std::int32_t e) { return kept.Entry < e; });
    for (auto it = found; it != NewVersionWatches.end() && it->Entry == entry; ++it) {
        if (it->Place == place) {
            return &*it;
        }
    }
    return nullptr;
}

bool FindingHoldsForCurrentEntry(const NewVersionWatch& finding) {
    return SamePlaceAsChecked() && finding.NewChecksum == CurrentEntry.Header.NewChecksum &&
           finding.NewSize == CurrentEntry.Header.NewSize;
}

}  // namespace

bool StillHoldsNewVersion(std::int32_t entry, NewVersionPlace place, FileHandle& file) {
    NewVersionWatch* finding = NewVersionFinding(entry, place);
    if (finding == nullptr || finding->Watch.Value < 0) {
        return false;
    }
    const bool holds = FindingHoldsForCurrentEntry(*finding) &&
                       platform::UnwrittenSinceWatched(finding->Watch, file.Native);
    platform::EndWatch(finding->Watch);
    return holds;
}

bool TakeNewVersionFinding(std::int32_t entry, NewVersionPlace place) {
    NewVersionWatch* finding = NewVersionFinding(entry, place);
    if (finding == nullptr) {
        return false;
    }
    platform::EndWatch(finding->Watch);
    return FindingHoldsForCurrentEntry(*finding);
}

platform::NativeFile TakeChainStartWatch() {
    const platform::NativeFile watch = ChainStartWatch;
    ChainStartWatch = platform::NativeFile{};
    return watch;
}

void ForgetKeptResults() {
    platform::EndWatch(ChainStartWatch);
    for (NewVersionWatch& kept : NewVersionWatches) {
        platform::EndWatch(kept.Watch);
    }
    NewVersionWatches.clear();
    for (KeptResult& result : Kept) {
        platform::EndWatch(result.StartWatch);
        CloseFile(result.Partial.File);
    }
    Kept.clear();
    KeptSourcePath.clear();
    KeptTargetPath.clear();
    WatchVerifiedFiles = false;
}

void DiscardKeptResult(KeptResult& result) {
    if (result.Partial.File.IsOpen) {
        DiscardKeptPartial(result.Partial);
    } else if (!result.Path.empty()) {
        TryDeleteFile(result.Path);
    }
    result.Path.clear();
    platform::EndWatch(result.StartWatch);
}

void DiscardKeptResults() {
    for (KeptResult& result : Kept) {
        DiscardKeptResult(result);
    }
    ForgetKeptResults();
    KeptSourcePath = Run.SourcePath;
    KeptTargetPath = Run.TargetPath;
}

bool KeepResult(const KeptResult& result) {
    // A result beside its target was given its room before it was decoded.
    if (!result.Partial.File.IsOpen &&
        platform::FreeSpaceAt(Run.TempDir) < KeptRoomReserve + CurrentEntry.Header.NewSize) {
        return false;
    }
    Kept.push_back(result);
    Kept.back().NewChecksum = CurrentEntry.Header.NewChecksum;
    Kept.back().NewSize = CurrentEntry.Header.NewSize;
    return true;
}

KeptResult TakeKeptResult(std::int32_t entry) {
    KeptResult taken;
    if (!SamePlaceAsChecked()) {
        return taken;
    }
    const auto found =
        std::lower_bound(Kept.begin(), Kept.end(), entry,
                         [](const KeptResult& result, std::int32_t e) { return result.Entry < e; });
    if (found != Kept.end() && found->Entry == entry &&
        found->NewChecksum == CurrentEntry.Header.NewChecksum &&
        found->NewSize == CurrentEntry.Header.NewSize) {
        taken = *found;
        found->Path.clear();
        found->Partial = PartialFile{};
        found->StartWatch = platform::NativeFile{};
    }
    return taken;
}
