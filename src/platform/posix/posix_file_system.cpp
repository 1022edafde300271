// What a path names, deletion, the lock that keeps runs on one tree apart, and free space.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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

namespace {

// Locks the directory in the mode (LOCK_EX or LOCK_SH). The descriptor stays open until the process
// ends, which gives the lock back. A directory that cannot be opened or a file system that cannot
// lock is passed over: the lock only keeps runs of this program apart. False only when another
// process holds a lock that the mode conflicts with.
bool LockOpenDirectory(const std::string& directory, int mode) {
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return true;
    }
    if (flock(descriptor, mode | LOCK_NB) != 0) {
        const bool heldByAnother = errno == EWOULDBLOCK;
        close(descriptor);
        return !heldByAnother;
    }
    return true;
}

// Everything before the last "/", or "/" for a directory just below the root; empty for the root
// and for a name without "/".
std::string ParentPath(const std::string& path) {
    const std::size_t last = path.find_last_of('/');
    if (last == std::string::npos || path == "/") {
        return std::string();
    }
    return last == 0 ? std::string("/") : path.substr(0, last);
}

// The real path of the deepest directory on the path that exists: the directory itself, or the one
// in which the run will make it.
std::string ExistingRealDirectory(std::string path) {
    while (!path.empty()) {
        char* real = realpath(path.c_str(), nullptr);
        struct stat status;
        const bool isDirectory =
            real != nullptr && stat(real, &status) == 0 && S_ISDIR(status.st_mode);
        const std::string found = real != nullptr ? real : "";
        free(real);
        if (isDirectory) {
            return found;
        }
        path = ParentPath(path);
    }
    char* current = realpath(".", nullptr);
    const std::string found = current != nullptr ? current : ".";
    free(current);
    return found;
}

}  // namespace

bool LockTree(const std::string& directory) {
    const std::string root = ExistingRealDirectory(ResolvePathCase(directory));
    if (!LockOpenDirectory(root, LOCK_EX)) {
        return false;
    }
    for (std::string above = ParentPath(root); !above.empty(); above = ParentPath(above)) {
        if (!LockOpenDirectory(above, LOCK_SH)) {
            return false;
        }
    }
    return true;
}

bool ShareFileSystem(const std::string& a, const std::string& b) {
    if (FileSystemsApartInjected()) {
        return false;
    }
    struct stat first;
    struct stat second;
    return stat(ResolvePathCase(a).c_str(), &first) != 0 ||
           stat(ResolvePathCase(b).c_str(), &second) != 0 || first.st_dev == second.st_dev;
}

std::int64_t FreeSpaceAt(const std::string& path) {
    struct statvfs status;
    if (statvfs(ResolvePathCase(path).c_str(), &status) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

}  // namespace platform
