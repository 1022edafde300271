// A directory's entries as the system lists them: the records of getdents64, read whole in large
// pieces into one buffer that grows and is used again, so that reading a listing allocates
// nothing per entry. The walk of the target search and the case lookups of tree names keep
// listings in this form.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// What identifies a directory and the state it was read in: anyone's change to its entries
// changes its modification time, and a directory made or removed in it also its link count.
struct DirectoryState {
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
    nlink_t Links = 0;
};

DirectoryState StateOf(const struct stat& status);
// Whether any later change to the directory will show in its state: its modification time lies
// further back than the coarsest step of file times (two seconds, on FAT), so that a change made
// after the reading cannot fall within the same step and leave the time as it was.
bool IsSettled(const struct stat& status);
bool IsSameDirectory(const DirectoryState& state, const struct stat& status);
// The same directory, unchanged since it was in that state.
bool IsUnchanged(const DirectoryState& state, const struct stat& status);

struct DirectoryRecords {
    std::vector<char> Bytes;  // never shrinks, so that a buffer used again costs nothing
    std::size_t Length = 0;   // the bytes that hold records
};

// Appends every record of the open directory from its current position to its end. False when
// the directory cannot be read; the records read before the error are then taken back.
bool ReadDirectoryRecords(int directory, DirectoryRecords& records);
void CopyDirectoryRecords(const DirectoryRecords& from, std::size_t offset, std::size_t length,
                          DirectoryRecords& to);

struct DirectoryRecord {
    const char* Name = nullptr;
    std::size_t NameLength = 0;
    unsigned char Type = 0;  // DT_DIR, DT_REG, ... or DT_UNKNOWN where the listing does not say
    std::size_t Offset = 0;  // where the record starts in its buffer
};

// The record at offset, whose offset then moves to the next one; false after the last.
bool NextDirectoryRecord(const DirectoryRecords& records, std::size_t& offset,
                         DirectoryRecord& record);
// Adds a record of unknown type, or takes away the record that starts at offset, for a change
// that this process made itself.
void AppendDirectoryRecord(DirectoryRecords& records, const std::string& name);
void RemoveDirectoryRecord(DirectoryRecords& records, std::size_t offset);

}  // namespace platform
