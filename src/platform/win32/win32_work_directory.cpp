// The run's private work directory inside the temporary directory, held open without shared
// deletion so that nobody can rename it while the run uses it, and the removal of those that ended
// runs left behind.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/win32_handles.h"

namespace platform {
namespace {

constexpr char WorkDirectoryPrefix[] = "mendrix-";
// Written into every work directory as soon as it is held: a directory without it was not made by
// this program, whatever its name, and is never removed as abandoned.
constexpr char WorkDirectoryMarker[] = "mendrix-work-directory";

// The work directory, held open for the whole run: a later run that can open it with no sharing
// at all knows that the process which made it has ended, and as long as it is held without shared
// deletion its name cannot be moved to another directory or replaced.
HANDLE WorkDirectoryHandle = INVALID_HANDLE_VALUE;
char WorkDirectoryPath[MAX_PATH + 1];

HANDLE OpenDirectory(const char* path, DWORD share) {
    return CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A real directory, not a junction or another link that someone put at the name.
bool IsRealDirectory(HANDLE directory) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(directory, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool HoldsMarker(const std::string& directory) {
    const DWORD attributes = GetFileAttributesA((directory + '\\' + WorkDirectoryMarker).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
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

// A directory that this program made for a run that has ended: a real directory, holding the
// marker, that no process holds open any more. It is opened with no sharing at all, which only
// succeeds while no run holds it, and stays held while its files go, so that it cannot be renamed
// or swapped for another meanwhile.
void RemoveIfAbandoned(const std::string& directory) {
    const HANDLE exclusive = OpenDirectory(directory.c_str(), 0);
    if (exclusive == INVALID_HANDLE_VALUE) {
        return;
    }
    const bool ours = IsRealDirectory(exclusive) && HoldsMarker(directory);
    if (ours) {
        RemoveFilesIn(directory);
    }
    CloseHandle(exclusive);
    if (ours) {
        RemoveDirectoryA(directory.c_str());
    }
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

bool WriteMarker(const std::string& directory) {
    const HANDLE marker = CreateNewFile(directory + '\\' + WorkDirectoryMarker);
    if (marker == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(marker);
    return true;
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
        const HANDLE held = OpenDirectory(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (held == INVALID_HANDLE_VALUE || !IsRealDirectory(held) || !WriteMarker(path)) {
            if (held != INVALID_HANDLE_VALUE) {
                CloseHandle(held);
            }
            break;
        }
        std::memcpy(WorkDirectoryPath, path.c_str(), path.size() + 1);
        WorkDirectoryHandle = held;
        made = path + PathSeparator;
    }
    ReleaseStoppingSignals();
    return made;
}

std::string WorkFileNameOf(const std::string& path) {
    if (WorkDirectoryHandle == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    const std::size_t directoryLength = std::strlen(WorkDirectoryPath);
    if (path.size() <= directoryLength + 1 ||
        path.compare(0, directoryLength, WorkDirectoryPath) != 0 ||
        path[directoryLength] != PathSeparator ||
        path.find_first_of("\\/:", directoryLength + 1) != std::string::npos) {
        return std::string();
    }
    return path.substr(directoryLength + 1);
}

std::string WorkFilePath(const std::string& workName) {
    return std::string(WorkDirectoryPath) + PathSeparator + workName;
}

bool CreateWorkFile(const std::string& workName, NativeFile& file) {
    return WorkDirectoryHandle != INVALID_HANDLE_VALUE &&
           TakeHandle(CreateNewFile(WorkFilePath(workName)), file);
}

bool OpenWorkFileForReading(const std::string& workName, NativeFile& file) {
    return WorkDirectoryHandle != INVALID_HANDLE_VALUE &&
           TakeRegularFile(OpenExistingFile(WorkFilePath(workName), true), file);
}

bool RemoveWorkFile(const std::string& workName) {
    return WorkDirectoryHandle != INVALID_HANDLE_VALUE &&
           DeleteFileA(WorkFilePath(workName).c_str()) != 0;
}

bool WorkFileIsPresent(const std::string& workName) {
    return WorkDirectoryHandle != INVALID_HANDLE_VALUE &&
           GetFileAttributesA(WorkFilePath(workName).c_str()) != INVALID_FILE_ATTRIBUTES;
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
