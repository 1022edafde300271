// What a path names, deletion, the lock that keeps two runs apart, and free space.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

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

namespace {

// A run's locks are named kernel objects, which the system gives up when the process ends and
// which leave nothing in the directories: per directory, a "tree" mutex that the run holding the
// tree rooted there makes, and an "inside" mutex that every run holding a tree below it opens.
// Each run makes its own object before it looks for the other kind, so of two runs that start
// together at least one sees the other. Names are of the full path, in any case.
enum class LockKind { Tree, Inside };

std::string LockName(LockKind kind, const std::string& path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '/' ? '\\' : c;
        if (c == '\\' && i + 1 == path.size()) {
            break;
        }
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Local\\mendrix-%s-%08lx%08lx",
                  kind == LockKind::Tree ? "tree" : "inside",
                  static_cast<unsigned long>(hash >> 32),
                  static_cast<unsigned long>(hash & 0xFFFFFFFF));
    return name;
}

bool LockObjectExists(LockKind kind, const std::string& path) {
    const HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, LockName(kind, path).c_str());
    if (other == nullptr) {
        return false;
    }
    CloseHandle(other);
    return true;
}

// Makes or opens the run's object of the kind at the path, held until the process ends; false
// when it finds the lock taken: a tree object that exists already, or the other kind's object.
// An object the system does not make passes the lock over.
bool TakeLockObject(LockKind kind, const std::string& path) {
    const HANDLE own = CreateMutexA(nullptr, FALSE, LockName(kind, path).c_str());
    if (own == nullptr) {
        return true;
    }
    const bool treeTaken = kind == LockKind::Tree && GetLastError() == ERROR_ALREADY_EXISTS;
    const LockKind other = kind == LockKind::Tree ? LockKind::Inside : LockKind::Tree;
    if (treeTaken || LockObjectExists(other, path)) {
        CloseHandle(own);
        return false;
    }
    return true;
}

// The directory that holds the path (C:\ for C:\Games); empty for a root.
std::string ParentDirectory(const std::string& path) {
    const std::size_t last = path.find_last_of("\\/");
    if (last == std::string::npos || last + 1 == path.size()) {
        return std::string();
    }
    const std::size_t first = path.find_first_of("\\/");
    return path.substr(0, last == first ? last + 1 : last);
}

// The full path of the deepest directory on the path that exists: the directory itself, or the
// one in which the run will make it.
std::string ExistingFullDirectory(const std::string& directory) {
    char full[MAX_PATH + 1];
    const DWORD length = GetFullPathNameA(directory.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) {
        return std::string();
    }
    std::string path(full, length);
    // A root keeps its separator; a longer path loses the last one, as its parent has none.
    constexpr std::size_t DriveRootLength = 3;
    while (path.size() > DriveRootLength && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    while (!path.empty()) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return path;
        }
        path = ParentDirectory(path);
    }
    return path;
}

}  // namespace

bool LockTree(const std::string& directory) {
    const std::string root = ExistingFullDirectory(directory);
    if (root.empty()) {
        return true;
    }
    if (!TakeLockObject(LockKind::Tree, root)) {
        return false;
    }
    for (std::string above = ParentDirectory(root); !above.empty();
         above = ParentDirectory(above)) {
        if (!TakeLockObject(LockKind::Inside, above)) {
            return false;
        }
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

bool ShareFileSystem(const std::string&, const std::string&) {
    // Results kept in the work directory are copied to another volume where they cannot be moved.
    return true;
}

}  // namespace platform
