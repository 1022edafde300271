// Results kept from the check pass for the apply pass. They live in the run's private work
// directory, which nobody else can enter, so the bytes the check verified are the bytes the apply
// pass installs; the clean-up removes the directory, and them with it, at every end of the run.
#include "engine/kept_results.h"

#include <algorithm>
#include <vector>

#include "container/entry_header.h"
#include "driver/run_state.h"
#include "filesupport/file_operations.h"
#include "platform/platform.h"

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

}  // namespace

bool WatchChainStarts = false;

void WatchChainStart(FileHandle& source) {
    platform::EndWatch(ChainStartWatch);
    if (WatchChainStarts) {
        platform::WatchForWriters(source.native, ChainStartWatch);
    }
}

platform::NativeFile TakeChainStartWatch() {
    const platform::NativeFile watch = ChainStartWatch;
    ChainStartWatch = platform::NativeFile{};
    return watch;
}

void DiscardKeptResults() {
    platform::EndWatch(ChainStartWatch);
    for (KeptResult& result : Kept) {
        if (!result.path.empty()) {
            TryDeleteFile(result.path);
        }
        platform::EndWatch(result.startWatch);
    }
    Kept.clear();
    KeptSourcePath = Run.SourcePath;
    KeptTargetPath = Run.TargetPath;
}

bool KeepResult(const KeptResult& result) {
    const std::int64_t free = platform::FreeSpaceAt(Run.TempDir);
    if (free < KeptRoomReserve + CurrentEntry.Header.NewSize) {
        return false;
    }
    Kept.push_back(result);
    Kept.back().newChecksum = CurrentEntry.Header.NewChecksum;
    Kept.back().newSize = CurrentEntry.Header.NewSize;
    return true;
}

KeptResult TakeKeptResult(std::int32_t entry) {
    KeptResult taken;
    if (Run.SourcePath != KeptSourcePath || Run.TargetPath != KeptTargetPath) {
        return taken;
    }
    const auto found =
        std::lower_bound(Kept.begin(), Kept.end(), entry,
                         [](const KeptResult& result, std::int32_t e) { return result.entry < e; });
    if (found != Kept.end() && found->entry == entry &&
        found->newChecksum == CurrentEntry.Header.NewChecksum &&
        found->newSize == CurrentEntry.Header.NewSize) {
        taken = *found;
        found->path.clear();
        found->startWatch = platform::NativeFile{};
    }
    return taken;
}
