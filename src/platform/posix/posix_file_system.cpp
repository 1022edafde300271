// What a path names, directory creation, deletion and moves of files.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_path_case.h"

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

bool MakeDirectory(const std::string& path) {
    // An existing directory of another case is the directory asked for, so mkdir then fails.
    return mkdir(ResolvePathCase(path).c_str(), 0777) == 0;
}

bool RemoveFile(const std::string& path) {
    // unlink(2) never removes a directory.
    return unlink(ResolvePathCase(path).c_str()) == 0;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    const std::string source = ResolvePathCase(from);
    const std::string destination = ResolvePathCase(to);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        return false;
    }
#endif
    // Where the file system cannot refuse the replacement in the rename itself, a hard link can:
    // link(2) fails when the destination exists.
    if (link(source.c_str(), destination.c_str()) != 0) {
        return false;
    }
    unlink(source.c_str());
    return true;
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
    return rename(ResolvePathCase(from).c_str(), ResolvePathCase(to).c_str()) == 0;
}

}  // namespace platform
