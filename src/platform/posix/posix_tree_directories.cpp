// Removing a directory of a tree that holds nothing, reached as every name below the root is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_case_listing.h"
#include "platform/posix/posix_faults.h"
#include "platform/posix/posix_tree.h"

namespace platform {

bool RemoveEmptyTreeDirectory(const std::string& root, const std::string& directoryName) {
    if (FaultInjected(FaultPoint::Delete)) {
        return false;
    }
    const TreeWalk walk = WalkToParent(root, directoryName, MissingDirectories::Stop);
    struct stat status;
    // A directory that holds anything is never removed: the system refuses it.
    if (walk.State != TreeWalkState::Reached ||
        fstatat(walk.Directory, walk.Leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode) ||
        unlinkat(walk.Directory, walk.Leaf.c_str(), AT_REMOVEDIR) != 0) {
        return false;
    }
    NoteNameRemoved(walk.Directory, walk.Leaf);
    return true;
}

}  // namespace platform
