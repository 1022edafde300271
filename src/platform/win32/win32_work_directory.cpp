// The run's private work directory inside the temporary directory, and the removal of those that
// ended runs left behind.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr char WorkDirectoryPrefix[] = "mendrix-";

// The work directory, held open for the whole run: a later run that can open it with no sharing
// at all knows that the process which made it has ended.
HANDLE WorkDirectoryHandle = INVALID_HANDLE_VALUE;
char WorkDirectoryPath[MAX_PATH + 1];

HANDLE OpenDirectory(const char* path, DWORD share) {
    return CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes every entry of the directory that is not a directory itself: work directories hold
// files only.
void RemoveFilesIn(const std::string& directory) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            DeleteFileA((directory + '\\' + found.cFileName).c_str());
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

void RemoveIfAbandoned(const std::string& directory) {
    const HANDLE exclusive = OpenDirectory(directory.c_str(), 0);
    if (exclusive == INVALID_HANDLE_VALUE) {
        return;  // its run still holds it open
    }
    CloseHandle(exclusive);
    RemoveFilesIn(directory);
    RemoveDirectoryA(directory.c_str());
}

void RemoveAbandonedWorkDirectories(const std::string& parent) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((parent + WorkDirectoryPrefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            RemoveIfAbandoned(parent + found.cFileName);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

std::string CreateWorkDirectory(const std::string& parent) {
    RemoveAbandonedWorkDirectories(parent);
    // Held back until the directory is known to the control handler, so that a stop never leaves
    // it behind.
    HoldStoppingSignals();
    std::string made;
    for (DWORD attempt = 0; attempt < 16 && made.empty(); ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%lu.%08lx", WorkDirectoryPrefix, GetCurrentProcessId(),
                      GetTickCount() + attempt * 7919);
        const std::string path = parent + name;
        if (path.size() >= sizeof WorkDirectoryPath) {
            break;
        }
        if (!CreateDirectoryA(path.c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) {
                continue;
            }
            break;
        }
        const HANDLE held =
            OpenDirectory(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (held == INVALID_HANDLE_VALUE) {
            // Another run that started at the same moment took it for abandoned.
            RemoveDirectoryA(path.c_str());
            continue;
        }
        std::memcpy(WorkDirectoryPath, path.c_str(), path.size() + 1);
        WorkDirectoryHandle = held;
        made = path + PathSeparator;
    }
    ReleaseStoppingSignals();
    return made;
}

void RemoveWorkDirectory() {
    if (WorkDirectoryHandle == INVALID_HANDLE_VALUE) {
        return;
    }
    RemoveFilesIn(WorkDirectoryPath);
    CloseHandle(WorkDirectoryHandle);
    WorkDirectoryHandle = INVALID_HANDLE_VALUE;
    RemoveDirectoryA(WorkDirectoryPath);
}

}  // namespace platform
