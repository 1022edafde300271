// The mount points of the local disk file systems, where a search for the installed software runs.
#include <mntent.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_disk_roots.h"

namespace platform {
namespace {

// File systems that live on a local disk or a partition of one. Memory and kernel file systems,
// network shares and optical discs are not searched: they hold no installed software, or reaching
// every file on them costs too much.
constexpr const char* LocalDiskFileSystems[] = {
    "ext2",  "ext3", "ext4",    "xfs",     "btrfs", "vfat",   "msdos",
    "exfat", "ntfs", "ntfs3",   "fuseblk", "f2fs",  "jfs",    "reiserfs",
    "zfs",   "hfs",  "hfsplus", "apfs",    "ufs",   "nilfs2", "bcachefs"};

bool IsLocalDiskFileSystem(const char* type) {
    return std::any_of(std::begin(LocalDiskFileSystems), std::end(LocalDiskFileSystems),
                       [type](const char* known) { return std::strcmp(known, type) == 0; });
}

}  // namespace

std::vector<std::string> LocalDiskRootsInMountTable(const char* tablePath) {
    std::vector<std::string> roots;
    FILE* table = setmntent(tablePath, "r");
    if (table == nullptr) {
        return roots;
    }
    while (const mntent* mount = getmntent(table)) {
        if (!IsLocalDiskFileSystem(mount->mnt_type)) {
            continue;
        }
        // A root is a directory to which the search appends names.
        std::string root = mount->mnt_dir;
        if (root.empty() || root.back() != PathSeparator) {
            root += PathSeparator;
        }
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) {
            roots.push_back(root);
        }
    }
    endmntent(table);
    return roots;
}

std::vector<std::string> LocalDiskRoots() {
    return LocalDiskRootsInMountTable("/proc/self/mounts");
}

}  // namespace platform
