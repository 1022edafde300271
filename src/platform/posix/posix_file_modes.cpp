// The execute bits and the last-write time that a release's files carry from one tree to another.
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/posix_faults.h"

namespace platform {

namespace {

constexpr mode_t ExecuteBits = S_IXUSR | S_IXGRP | S_IXOTH;
constexpr mode_t NewFileMode = 0666;

// The bits a new file may not have, which umask tells only by being set: read once, as the
// process never sets its own.
mode_t ReadUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

mode_t CurrentUmask() {
    static const mode_t mask = ReadUmask();
    return mask;
}

}  // namespace

bool SetExecutable(NativeFile file, bool executable) {
    const int fd = static_cast<int>(file.Value);
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return false;
    }
    const mode_t mode = status.st_mode & 07777;
    if (((mode & ExecuteBits) != 0) == executable) {
        return true;
    }
    const mode_t wanted = executable ? mode | (ExecuteBits & ~CurrentUmask()) : mode & ~ExecuteBits;
    return fchmod(fd, wanted) == 0;
}

bool GiveNewFilePermissions(NativeFile file) {
    return fchmod(static_cast<int>(file.Value), NewFileMode & ~CurrentUmask()) == 0;
}

bool ReadExecutable(NativeFile file, bool& executable) {
    struct stat status;
    if (fstat(static_cast<int>(file.Value), &status) != 0) {
        return false;
    }
    executable = (status.st_mode & ExecuteBits) != 0;
    return true;
}

bool CopyModificationTime(NativeFile from, NativeFile to) {
    if (FaultInjected(FaultPoint::Timestamp)) {
        return false;
    }
    struct stat status;
    if (fstat(static_cast<int>(from.Value), &status) != 0) {
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = status.st_mtim;
    return futimens(static_cast<int>(to.Value), times) == 0;
}

}  // namespace platform
