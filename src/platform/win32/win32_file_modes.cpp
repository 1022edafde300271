// Windows files have no execute bits; the last-write time goes from one file to another.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_handles.h"

namespace platform {

bool SetExecutable(NativeFile, bool) {
    return true;
}

bool GiveNewFilePermissions(NativeFile) {
    return true;
}

bool ReadExecutable(NativeFile, bool&) {
    return false;
}

bool CopyModificationTime(NativeFile from, NativeFile to) {
    FILETIME lastWrite;
    return GetFileTime(HandleOf(from), nullptr, nullptr, &lastWrite) != 0 &&
           SetFileTime(HandleOf(to), nullptr, nullptr, &lastWrite) != 0;
}

}  // namespace platform
