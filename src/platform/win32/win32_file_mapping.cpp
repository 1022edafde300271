// Read-only mappings of whole files, whose pages can be given back while the mapping stays.
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/win32_handles.h"

namespace platform {

bool MapFileForReading(const std::string& path, MappedFile& file) {
    NativeFile opened;
    if (!OpenForReading(path, opened)) {
        return false;
    }
    const std::int64_t size = SizeOfFile(opened);
    HANDLE mapping = nullptr;
    const void* bytes = nullptr;
    // An empty file cannot be mapped, and needs no mapping.
    if (size > 0) {
        mapping = CreateFileMappingA(HandleOf(opened), nullptr, PAGE_READONLY, 0, 0, nullptr);
        bytes = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    }
    CloseFile(opened);
    if (size < 0 || (size > 0 && bytes == nullptr)) {
        if (mapping != nullptr) {
            CloseHandle(mapping);
        }
        return false;
    }
    file.Bytes = static_cast<const std::uint8_t*>(bytes);
    file.Size = size;
    file.Mapping = reinterpret_cast<std::intptr_t>(mapping);
    return true;
}

// Unlocking pages that are not locked takes them out of the working set.
void ReleaseMappedPages(const MappedFile& file, std::int64_t offset, std::int64_t length) {
    if (file.Bytes != nullptr && offset < file.Size && length > 0) {
        VirtualUnlock(const_cast<std::uint8_t*>(file.Bytes) + offset,
                      static_cast<SIZE_T>(std::min(length, file.Size - offset)));
    }
}

void UnmapFile(MappedFile& file) {
    if (file.Bytes != nullptr) {
        UnmapViewOfFile(file.Bytes);
        CloseHandle(reinterpret_cast<HANDLE>(file.Mapping));
    }
    file = MappedFile{};
}

// A page that cannot be read raises an exception here, which this program does not catch: the
// old files are read through their handles instead.
bool MapOpenFileForReading(NativeFile, std::int64_t, MappedFile&) {
    return false;
}

bool MappedReadsSucceeded(const MappedFile&) {
    return true;
}

}  // namespace platform
