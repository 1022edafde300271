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
    return state.Device == status.st_dev && state.Inode == status.st_ino;
}

bool IsUnchanged(const DirectoryState& state, const struct stat& status) {
    return IsSameDirectory(state, status) && state.Modified.tv_sec == status.st_mtim.tv_sec &&
           state.Modified.tv_nsec == status.st_mtim.tv_nsec && state.Links == status.st_nlink;
}

bool ReadDirectoryRecords(int directory, DirectoryRecords& records) {
    const std::size_t start = records.Length;
    for (;;) {
        if (records.Bytes.size() < records.Length + ReadPiece) {
            records.Bytes.resize(records.Length + ReadPiece);
        }
        const ssize_t got = getdents64(directory, records.Bytes.data() + records.Length, ReadPiece);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            records.Length = start;
            return false;
        }
        if (got > 0) {
            records.Length += static_cast<std::size_t>(got);
        }
    }
}

void CopyDirectoryRecords(const DirectoryRecords& from, std::size_t offset, std::size_t length,
                          DirectoryRecords& to) {
    if (to.Bytes.size() < length) {
        to.Bytes.resize(length);
    }
    std::memcpy(to.Bytes.data(), from.Bytes.data() + offset, length);
    to.Length = length;
}

bool NextDirectoryRecord(const DirectoryRecords& records, std::size_t& offset,
                         DirectoryRecord& record) {
    if (offset >= records.Length) {
        return false;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(records.Bytes.data() + offset);
    record.Name = entry->d_name;
    record.NameLength = std::strlen(entry->d_name);
    record.Type = entry->d_type;
    record.Offset = offset;
    offset += entry->d_reclen;
    return true;
}

void AppendDirectoryRecord(DirectoryRecords& records, const std::string& name) {
    const std::size_t length = RecordLengthFor(name.size());
    if (records.Bytes.size() < records.Length + length) {
        records.Bytes.resize(records.Length + length);
    }
    char* start = records.Bytes.data() + records.Length;
    std::memset(start, 0, length);
    auto* entry = reinterpret_cast<struct dirent64*>(start);
    entry->d_reclen = static_cast<unsigned short>(length);
    entry->d_type = DT_UNKNOWN;
    std::memcpy(start + NameOffset, name.data(), name.size());
    records.Length += length;
}

void RemoveDirectoryRecord(DirectoryRecords& records, std::size_t offset) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(records.Bytes.data() + offset);
    const std::size_t length = entry->d_reclen;
    char* start = records.Bytes.data() + offset;
    std::memmove(start, start + length, records.Length - offset - length);
    records.Length -= length;
}

}  // namespace platform
