// Read-only mappings of whole files, whose pages can be given back while the mapping stays.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"

namespace platform {

bool MapFileForReading(const std::string& path, MappedFile& file) {
    NativeFile opened;
    if (!OpenForReading(path, opened)) {
        return false;
    }
    const std::int64_t size = SizeOfFile(opened);
    void* bytes = nullptr;
    if (size > 0) {
        bytes = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                     static_cast<int>(opened.Value), 0);
    }
    const int error = errno;
    // The mapping keeps the file; the descriptor is not needed any more.
    CloseFile(opened);
    if (size < 0 || bytes == MAP_FAILED) {
        errno = error;
        return false;
    }
    file.Bytes = static_cast<const std::uint8_t*>(bytes);
    file.Size = size;
    return true;
}

void ReleaseMappedPages(const MappedFile& file, std::int64_t offset, std::int64_t length) {
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t first = (offset + page - 1) / page * page;
    const std::int64_t end = std::min(offset + length, file.Size) / page * page;
    if (file.Bytes != nullptr && first < end) {
        madvise(const_cast<std::uint8_t*>(file.Bytes) + first,
                static_cast<std::size_t>(end - first), MADV_DONTNEED);
    }
}

void UnmapFile(MappedFile& file) {
    if (file.Bytes != nullptr) {
        munmap(const_cast<std::uint8_t*>(file.Bytes), static_cast<std::size_t>(file.Size));
    }
    file = MappedFile{};
}

}  // namespace platform
