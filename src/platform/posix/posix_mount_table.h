// The mount table: where file systems are mounted, which trees of them each mount shows, and
// which directories of the running system are mount points.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One line of the table, in the format of /proc/self/mountinfo.
struct MountRecord {
    std::string Device;      // "major:minor" of the mounted file system
    std::string Root;        // the directory of that file system which the mount shows
    std::string MountPoint;  // where the mount shows it
    std::string Type;        // the file system's type
};

// The lines of the table at tablePath in table order; none when it cannot be read.
std::vector<MountRecord> ReadMountTable(const char* tablePath);

// The table that directory listings and the disk roots come from: the process's own, unless a
// test names another before it lists a directory.
extern const char* MountTablePath;

// Reads the mount points from the table at MountTablePath once, and again only when
// MountTablePath changes or in a forked child, which may have mounts of its own.
void RefreshMountPoints();
// Whether the directory whose status is given (its device and inode) holds any mount point, and
// whether it holds one of that name, as the table read last says.
bool HasMountPointsIn(dev_t device, ino_t inode);
bool IsMountPointIn(dev_t device, ino_t inode, const std::string& name);

}  // namespace platform
