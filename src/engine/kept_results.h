// The verified results of the last check pass, kept in the work directory for the apply pass that
// follows it, so that the apply pass puts each in place instead of decoding it a second time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/target_install.h"
#include "filesupport/file_handle.h"

// A verified result of the check pass, and the old file its chain started from with that file's
// version: the apply pass installs the result only while that file still holds that version. The
// watch on that file, where the system keeps one, says so without reading the file again.
struct KeptResult {
    std::int32_t Entry = 0;
    std::string Path;     // empty: nothing kept
    PartialFile Partial;  // open: the result kept beside its target, at Path
    std::uint32_t NewChecksum = 0;
    std::int32_t NewSize = 0;
    std::int32_t StartVersion = 0;
    TreeFile StartFile;
    platform::NativeFile StartWatch;
};

// Set for a check pass whose findings may be kept for the apply pass: the files it verifies are
// then watched from before their verification on, where they are large enough for a second
// reading to cost more than the watch.
extern bool WatchVerifiedFiles;
// Starts a pass: a check pass whose work directory lies on another file system than the target's
// keeps its results beside their targets, when it is the check that the apply pass follows at
// once; the run holds the target's lock from before it.
void BeginKeptResultsPass(bool checkBeforeApply);
// True when the current entry's result is to be decoded beside its target and kept there: the
// pass keeps results so, and the target's file system has room for it beside what the run needs.
bool KeepsBesideTarget();
// Starts the watch on the open old file that a chain's first step is about to verify, replacing
// the watch on any file tried before it.
void WatchChainStart(FileHandle& source);
// The watch on the old file the last chain started from, handed over; none when there is none.
platform::NativeFile TakeChainStartWatch();

// Where the check pass found an entry's new version already: at its target, or as its source.
enum class NewVersionPlace { Target, Source };
// A watch on the open file that is about to be verified as the new version; none when the pass
// keeps no findings or the file is small.
platform::NativeFile WatchBeforeVerifying(FileHandle& file);
// Keeps the finding that the numbered entry's place holds its new version, verified by a check
// pass that keeps its findings, with the watch on that file (none for a small file).
void KeepNewVersionWatch(std::int32_t entry, NewVersionPlace place, platform::NativeFile watch);
// True when the last check pass, at this same place, found the file at the numbered entry's place
// holding its new version, whether or not it has been written since; its watch ends.
bool TakeNewVersionFinding(std::int32_t entry, NewVersionPlace place);
// True when the last check pass, at this same place, found the open file at the numbered entry's
// place holding its new version, and its watch says that no program has written it since; the
// watch ends either way.
bool StillHoldsNewVersion(std::int32_t entry, NewVersionPlace place, FileHandle& file);

// Deletes every kept result; each check pass starts afresh, for the place it checks.
void DiscardKeptResults();
// Lets go of the kept results and the watches without deleting anything, for a run that has ended
// and whose clean-up removed the work directory with them.
void ForgetKeptResults();
// Keeps the verified step output at result.path, closed, as the result of the current entry of the
// check pass; false, and nothing kept, when the work directory's file system lacks the room for it
// beside what the rest of the run needs. A result kept beside its target stays open.
bool KeepResult(const KeptResult& result);
// Removes the kept result's file and ends its watch.
void DiscardKeptResult(KeptResult& result);
// The kept result of the numbered entry, when the last check pass checked the same place and the
// entry there has the same new version; an empty path otherwise. The caller takes it over.
KeptResult TakeKeptResult(std::int32_t entry);
