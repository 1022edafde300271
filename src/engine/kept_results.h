// The verified results of the last check pass, kept in the work directory for the apply pass that
// follows it, so that the apply pass puts each in place instead of decoding it a second time.
#pragma once

#include <cstdint>
#include <string>

#include "filesupport/file_handle.h"

// A verified result of the check pass, and the old file its chain started from with that file's
// version: the apply pass installs the result only while that file still holds that version.
struct KeptResult {
    std::int32_t entry = 0;
    std::string path;  // empty: nothing kept
    std::uint32_t newChecksum = 0;
    std::int32_t newSize = 0;
    std::int32_t startVersion = 0;
    TreeFile startFile;
};

// Deletes every kept result; each check pass starts afresh, for the place it checks.
void DiscardKeptResults();
// Keeps the verified step output at result.path, closed, as the result of the current entry of the
// check pass; false, and nothing kept, when the work directory's file system lacks the room for it
// beside what the rest of the run needs.
bool KeepResult(const KeptResult& result);
// The kept result of the numbered entry, when the last check pass checked the same place and the
// entry there has the same new version; an empty path otherwise. The caller takes it over.
KeptResult TakeKeptResult(std::int32_t entry);
