// Opening, creating, reading and writing byte files through Win32 handles.
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_stop_guard.h"

namespace platform {
namespace {

// The most one ReadFile or WriteFile call is asked to move; larger transfers loop.
constexpr std::int64_t LargestTransfer = std::int64_t{1} << 30;

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01, both UTC.
constexpr std::int64_t FileTimeAtUnixEpoch = 116444736000000000;

// The run's open files, for a stop to close; a run has a dozen at most. Changed under the stop
// guard.
constexpr int MaxOpenFiles = 64;
HANDLE OpenFiles[MaxOpenFiles];

// Puts the handle to in the place of from among the open files: nullptr is a free place.
void ReplaceOpenFile(HANDLE from, HANDLE to) {
    EnterCriticalSection(&StopGuard());
    for (HANDLE& open : OpenFiles) {
        if (open == from) {
            open = to;
            break;
        }
    }
    LeaveCriticalSection(&StopGuard());
}

}  // namespace

bool TakeHandle(HANDLE handle, NativeFile& file) {
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    file.Value = reinterpret_cast<std::intptr_t>(handle);
    ReplaceOpenFile(nullptr, handle);
    return true;
}

void CloseOpenFiles() {
    for (HANDLE& open : OpenFiles) {
        if (open != nullptr) {
            CloseHandle(open);
            open = nullptr;
        }
    }
}

HANDLE OpenExistingFile(const std::string& path, bool ownEntry) {
    return CreateFileA(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | (ownEntry ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

HANDLE CreateNewFile(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsRegularFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool TakeRegularFile(HANDLE handle, NativeFile& file) {
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A directory opens only with backup semantics; anything else that is no disk file is refused.
    if (GetFileType(handle) != FILE_TYPE_DISK || !IsRegularFile(handle)) {
        CloseHandle(handle);
        return false;
    }
    return TakeHandle(handle, file);
}

bool OpenForReading(const std::string& path, NativeFile& file) {
    return TakeRegularFile(OpenExistingFile(path, false), file);
}

bool CreateExclusively(const std::string& path, NativeFile& file) {
    return TakeHandle(CreateNewFile(path), file);
}

void CloseFile(NativeFile& file) {
    if (file.Value != -1) {
        ReplaceOpenFile(HandleOf(file), nullptr);
        CloseHandle(HandleOf(file));
    }
    file.Value = -1;
}

bool FlushAndCloseFile(NativeFile& file) {
    const HANDLE handle = HandleOf(file);
    file.Value = -1;
    const bool flushed = FlushFileBuffers(handle) != 0;
    ReplaceOpenFile(handle, nullptr);
    return CloseHandle(handle) != 0 && flushed;
}

void FlushAndCloseFiles(std::vector<NativeFile>& files, std::vector<bool>& flushed) {
    // One after the other: FlushFileBuffers waits for each file's data on its own.
    flushed.assign(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        flushed[i] = FlushAndCloseFile(files[i]);
    }
}

void StartWriteBack(NativeFile, std::int64_t, std::int64_t) {
    // The system writes back on its own; FlushFileBuffers waits for the rest.
}

void StartFlush(NativeFile, std::int64_t) {
    // FlushFileBuffers has no form that returns before the disk has the data.
}

bool SeekFile(NativeFile file, std::int64_t position) {
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    return position >= 0 && SetFilePointerEx(HandleOf(file), distance, nullptr, FILE_BEGIN) != 0;
}

std::int64_t SizeOfFile(NativeFile file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(HandleOf(file), &size) ? size.QuadPart : -1;
}

bool FileIsExecutable(const std::string&) {
    return false;
}

std::int64_t ReadFromFile(NativeFile file, void* buffer, std::int64_t count) {
    char* destination = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        DWORD got = 0;
        const DWORD asked = static_cast<DWORD>(std::min(count - done, LargestTransfer));
        if (!ReadFile(HandleOf(file), destination + done, asked, &got, nullptr)) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::int64_t WriteToFile(NativeFile file, const void* buffer, std::int64_t count) {
    const char* source = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        DWORD put = 0;
        const DWORD asked = static_cast<DWORD>(std::min(count - done, LargestTransfer));
        if (!WriteFile(HandleOf(file), source + done, asked, &put, nullptr) || put == 0) {
            // What went out before a full disk stopped the write still counts; the caller sees a
            // short transfer.
            return done > 0 ? done : -1;
        }
        done += put;
    }
    return done;
}

bool SetModificationTime(NativeFile file, std::int64_t utcSeconds) {
    const std::int64_t intervals = utcSeconds * 10000000 + FileTimeAtUnixEpoch;
    if (intervals < 0) {
        return false;
    }
    FILETIME lastWrite;
    lastWrite.dwLowDateTime = static_cast<DWORD>(intervals & 0xFFFFFFFF);
    lastWrite.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
    return SetFileTime(HandleOf(file), nullptr, nullptr, &lastWrite) != 0;
}

// No watch here: the apply pass reads an old file again to verify it.
bool WatchForWriters(NativeFile, NativeFile& watch) {
    watch.Value = -1;
    return false;
}

bool UnwrittenSinceWatched(NativeFile, NativeFile) {
    return false;
}

void EndWatch(NativeFile& watch) {
    watch.Value = -1;
}

}  // namespace platform
