// Reading and walking the records of a directory listing.
#include "platform/posix/posix_directory_records.h"

#include <dirent.h>
#include <errno.h>
#include <time.h>

#include <cstddef>
#include <cstring>

namespace platform {
namespace {

// Each read asks for this much: a directory of a few thousand entries comes in one call.
constexpr std::size_t ReadPiece = 64 * 1024;

// The coarsest step of file modification times, in seconds.
constexpr time_t CoarsestTimeStep = 2;

// Where a record's fields lie, as the kernel lays them out.
constexpr std::size_t NameOffset = offsetof(struct dirent64, d_name);

// Counts the name's terminating zero and rounds up to a multiple of 8, so that the record after
// this one starts aligned. With the name at offset 19, as on 64-bit Linux, a name of 4 characters
// gives 24 and stays 24, while one of 5 gives 25 and becomes 32.
std::size_t RecordLengthFor(std::size_t nameLength) {
    return (NameOffset + nameLength + 1 + 7) & ~static_cast<std::size_t>(7);
}

}  // namespace

DirectoryState StateOf(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_mtim, status.st_nlink};
}

// Whole seconds are compared: a directory modified in second 100 is unsettled through second 102
// and settled from 103 on. A modification time in the future, or a clock that cannot be read,
// counts as unsettled.
bool IsSettled(const struct stat& status) {
    timespec now;
    return clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
           now.tv_sec - status.st_mtim.tv_sec > CoarsestTimeStep;
}

bool IsSameDirectory(const DirectoryState& state, const struct stat& status) {
    return state.device == status.st_dev && state.inode == status.st_ino;
}

bool IsUnchanged(const DirectoryState& state, const struct stat& status) {
    return IsSameDirectory(state, status) && state.modified.tv_sec == status.st_mtim.tv_sec &&
           state.modified.tv_nsec == status.st_mtim.tv_nsec && state.links == status.st_nlink;
}

bool ReadDirectoryRecords(int directory, DirectoryRecords& records) {
    const std::size_t start = records.length;
    for (;;) {
        // Growing may move the buffer, so names handed out by NextDirectoryRecord before this call
        // must not be used after it.
        if (records.bytes.size() < records.length + ReadPiece) {
            records.bytes.resize(records.length + ReadPiece);
        }
        const ssize_t got = getdents64(directory, records.bytes.data() + records.length, ReadPiece);
        if (got == 0) {
            return true;
        }
        // An interrupted call passes both tests with the length unchanged, and the loop asks
        // again.
        if (got < 0 && errno != EINTR) {
            records.length = start;
            return false;
        }
        if (got > 0) {
            records.length += static_cast<std::size_t>(got);
        }
    }
}

// Replaces what the target held. The range must start and end on record boundaries, and offsets in
// the copy count from its own start: with offset 200, a record found at 300 lies at 100.
void CopyDirectoryRecords(const DirectoryRecords& from, std::size_t offset, std::size_t length,
                          DirectoryRecords& to) {
    if (to.bytes.size() < length) {
        to.bytes.resize(length);
    }
    std::memcpy(to.bytes.data(), from.bytes.data() + offset, length);
    to.length = length;
}

// Start with offset 0 and pass the same variable back each time. The name points into the buffer
// and is not copied, so it lasts only until the buffer grows or its records move.
bool NextDirectoryRecord(const DirectoryRecords& records, std::size_t& offset,
                         DirectoryRecord& record) {
    if (offset >= records.length) {
        return false;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(records.bytes.data() + offset);
    record.name = entry->d_name;
    record.nameLength = std::strlen(entry->d_name);
    record.type = entry->d_type;
    record.offset = offset;
    // The record's own length includes padding, so it leads to the next record but cannot give the
    // name's length.
    offset += entry->d_reclen;
    return true;
}

void AppendDirectoryRecord(DirectoryRecords& records, const std::string& name) {
    const std::size_t length = RecordLengthFor(name.size());
    if (records.bytes.size() < records.length + length) {
        records.bytes.resize(records.length + length);
    }
    char* start = records.bytes.data() + records.length;
    // A buffer used again still holds old bytes; zeroing them also supplies the name's terminator.
    std::memset(start, 0, length);
    auto* entry = reinterpret_cast<struct dirent64*>(start);
    entry->d_reclen = static_cast<unsigned short>(length);
    entry->d_type = DT_UNKNOWN;
    std::memcpy(start + NameOffset, name.data(), name.size());
    records.length += length;
}

// Later records move down by the removed length. A walk that removes the record it just got must
// go on from that record's offset, as the advanced one would skip a record.
void RemoveDirectoryRecord(DirectoryRecords& records, std::size_t offset) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(records.bytes.data() + offset);
    const std::size_t length = entry->d_reclen;
    char* start = records.bytes.data() + offset;
    std::memmove(start, start + length, records.length - offset - length);
    records.length -= length;
}

}  // namespace platform
