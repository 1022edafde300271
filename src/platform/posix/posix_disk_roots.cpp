// The mount points of the local disk file systems, where a search for the installed software runs.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_disk_roots.h"
#include "platform/posix/posix_mount_table.h"

namespace platform {
namespace {

// File systems that live on a local disk or a partition of one. Memory and kernel file systems,
// network shares and optical discs are not searched: they hold no installed software, or reaching
// every file on them costs too much.
constexpr const char* LocalDiskFileSystems[] = {
    "ext2",  "ext3", "ext4",    "xfs",     "btrfs", "vfat",   "msdos",
    "exfat", "ntfs", "ntfs3",   "fuseblk", "f2fs",  "jfs",    "reiserfs",
    "zfs",   "hfs",  "hfsplus", "apfs",    "ufs",   "nilfs2", "bcachefs"};

bool IsLocalDiskFileSystem(const std::string& type) {
    return std::any_of(std::begin(LocalDiskFileSystems), std::end(LocalDiskFileSystems),
                       [&type](const char* known) { return type == known; });
}

// True when the tree at root lies inside the tree at outer, or is it.
bool TreeIsInside(const std::string& root, const std::string& outer) {
    return outer == "/" || root == outer || (root.starts_with(outer) && root[outer.size()] == '/');
}

// A bind mount, or a second mount of one file system, shows a tree that another mount already
// shows whole: searching it again would offer every place in it twice. Of two mounts showing the
// same tree, the first one listed is searched.
bool ShownElsewhere(const std::vector<MountRecord>& mounts, std::size_t index) {
    const MountRecord& mount = mounts[index];
    for (std::size_t other = 0; other < mounts.size(); ++other) {
        const MountRecord& outer = mounts[other];
        if (other == index || outer.Device != mount.Device || !IsLocalDiskFileSystem(outer.Type) ||
            outer.MountPoint == mount.MountPoint || !TreeIsInside(mount.Root, outer.Root)) {
            continue;
        }
        if (outer.Root != mount.Root || other < index) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> LocalDiskRootsInMountTable(const char* tablePath) {
    const std::vector<MountRecord> mounts = ReadMountTable(tablePath);
    std::vector<std::string> roots;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        if (!IsLocalDiskFileSystem(mounts[i].Type) || ShownElsewhere(mounts, i)) {
            continue;
        }
        // A root is a directory to which the search appends names.
        std::string root = mounts[i].MountPoint;
        if (root.empty() || root.back() != PathSeparator) {
            root += PathSeparator;
        }
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) {
            roots.push_back(root);
        }
    }
    return roots;
}

std::vector<std::string> LocalDiskRoots() {
    return LocalDiskRootsInMountTable(MountTablePath);
}

}  // namespace platform
