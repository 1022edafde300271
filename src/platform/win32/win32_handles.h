// The conversions between the interface's file values and Win32 handles, and the open modes every
// file of a run is opened with.
#pragma once

#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace platform {

inline HANDLE HandleOf(NativeFile file) {
    return file.Value == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(file.Value);
}

// Keeps the open handle in file, and among the run's open files until CloseFile; false for no
// handle.
bool TakeHandle(HANDLE handle, NativeFile& file);
// Closes every file the run still has open, so that a stop can delete its partial and work files:
// Windows deletes no file that is open without shared deletion. Called under the stop guard, which
// the run never gets back: a run that goes on meets failed calls and waits at its next close.
void CloseOpenFiles();

// Existing files are read only, and other programs may read and write them meanwhile. With
// ownEntry, a link at the name is opened itself instead of being followed.
HANDLE OpenExistingFile(const std::string& path, bool ownEntry);
// A new file with read and write access; fails when anything of that name exists, so that a
// planted file is never truncated.
HANDLE CreateNewFile(const std::string& path);
// True when the open handle is a regular file: not a directory and not a link.
bool IsRegularFile(HANDLE handle);
// Keeps the handle in file when it is an open regular disk file; closes it otherwise.
bool TakeRegularFile(HANDLE handle, NativeFile& file);
// The path of the named file in the run's work directory, which the run holds open so that nobody
// can rename or remove it meanwhile.
std::string WorkFilePath(const std::string& workName);

}  // namespace platform
