// What a path names, deletion, the lock that keeps two runs apart, and free space.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace platform {

PathKind KindOfPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return PathKind::Missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
}

bool NameIsTaken(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

bool LockDirectory(const std::string& directory) {
    // A named mutex of the directory's full path, in any case: the system gives it up when the
    // process ends, and it leaves nothing in the directory. Held until then.
    char full[MAX_PATH + 1];
    const DWORD length = GetFullPathNameA(directory.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) {
        return true;
    }
    std::uint64_t hash = 14695981039346656037ull;
    for (DWORD i = 0; i < length; ++i) {
        char c = full[i];
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '/' ? '\\' : c;
        if (c == '\\' && i + 1 == length) {
            break;
        }
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Local\\mendrix-lock-%08lx%08lx",
                  static_cast<unsigned long>(hash >> 32),
                  static_cast<unsigned long>(hash & 0xFFFFFFFF));
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return true;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    return true;
}

std::int64_t FreeSpaceAt(const std::string& path) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(path.empty() ? "." : path.c_str(), &available, nullptr, nullptr)) {
        return -1;
    }
    return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace platform
