// The entry last read from the container.
#pragma once

#include <cstdint>
#include <string>

#include "container/container_format.h"

struct VersionSlot {
    std::string Name;  // empty in a single-file patch
    VersionRecord Record;
    ExclusionWindow Window;
    std::int64_t DataOffset = 0;  // buffered-patch position of the ControlStream
};

struct CurrentEntryRecord {
    FileEntryHeader Header;
    ExclusionWindow NewWindow;
    bool FileOptional = false;
    std::string TargetFile;
    std::string EmbeddedTarget;
    VersionSlot Versions[MaxVersionCount];
};

extern CurrentEntryRecord CurrentEntry;

// Positions the read at the first entry and begins a new walk of the entries, in which every entry
// must have a name of its own.
void StartEntryWalk();
// Reads the next entry's header and leaves the read position after the entry's streams; returns the
// entry kind (always 1 in a single-file patch).
int ReadEntryHeader();
// After the header of an embedded entry: passes over its length, time stamp and contents, for a
// walk that only reads the headers.
void SkipEmbeddedContents();
