// What a path names, directory creation, deletion and moves of files.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_faults.h"
#include "platform/posix/posix_path_case.h"
#include "platform/posix/posix_tree.h"

namespace platform {

PathKind KindOfPath(const std::string& path) {
    struct stat status;
    if (stat(ResolvePathCase(path).c_str(), &status) != 0) {
        return PathKind::Missing;
    }
    return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::File;
}

bool NameIsTaken(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool RemoveFile(const std::string& path) {
    if (FaultInjected(FaultPoint::Delete)) {
        return false;
    }
    // unlink(2) never removes a directory.
    return unlink(ResolvePathCase(path).c_str()) == 0;
}

bool LockDirectory(const std::string& directory) {
    // Held open until the process ends, which gives the lock back. A file system that cannot lock
    // at all does not stop the run: the lock only keeps two runs of this program apart.
    const int descriptor =
        open(ResolvePathCase(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return true;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const bool heldByAnother = errno == EWOULDBLOCK;
        close(descriptor);
        return !heldByAnother;
    }
    return true;
}

std::int64_t FreeSpaceAt(const std::string& path) {
    struct statvfs status;
    if (statvfs(ResolvePathCase(path).c_str(), &status) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

}  // namespace platform
