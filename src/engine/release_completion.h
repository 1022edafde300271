// What a patch with a release manifest adds to a pass over a tree's entries, so that the tree ends
// as exactly the new release: the new release's files that the patch does not carry, copied from
// the old tree to a new path; the files the new release no longer has, moved to the backup
// directory; the directories those leave empty, removed; and the new release's empty directories,
// made. A container without a manifest adds nothing.
#pragma once

#include <cstdint>
#include <string>

// Begins a pass: the names the last one carried are forgotten.
void BeginReleasePass();
// The patch carries an entry of this name: its file is the entry's work, not a copy.
void NoteCarriedName(const std::string& name);
// True when the loaded patch has a manifest and applies to a tree.
bool CompletesRelease();

// After a check pass's entries: proves every copy and removal the apply pass will make, as the
// entries are proved (each copy's source holds the release's size and checksum, each place takes
// its file, each file to remove can go to the backup directory) and shows each changed file that
// stays. False when something cannot be done, in a quiet pass; a verbose one ends the run then,
// as for an entry.
bool CheckReleaseCompletion(bool quiet);
// After an apply pass's entries, while their last batch waits: the copies, staged like the
// entries' files.
void CopyReleaseFiles();
// Once every new file is in place: each file the new release no longer has, and that still holds
// an old release's bytes, to the backup directory; the directories left empty removed; the
// release's empty directories made; and every directory changed flushed.
void RemoveGoneFiles();

// What the last check pass found for the apply pass to do besides the entries.
struct ReleaseWork {
    std::int32_t Removals = 0;
    std::int32_t Copies = 0;
    std::int64_t LargestCopy = 0;
};
const ReleaseWork& PlannedReleaseWork();
// The counts of a test run, as the line before its last shows them.
std::string PlannedReleaseWorkText();
