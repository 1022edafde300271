// Directory listings with the kind of each entry and whether it is a mount point.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/posix/posix_mount_table.h"
#include "platform/posix/posix_path_case.h"

namespace platform {
namespace {

// What a listing holds besides its stream: the names in it where the mount table has another
// mount, usually none.
struct OpenListing {
    DIR* stream = nullptr;
    std::vector<std::string> mountPoints;
};

OpenListing& ListingOf(const DirectoryListing& listing) {
    return *reinterpret_cast<OpenListing*>(listing.native);
}

}  // namespace

bool OpenDirectoryListing(const std::string& directory, DirectoryListing& listing) {
    // The empty directory is the current one, as a relative name with nothing before it is.
    DIR* stream = opendir(directory.empty() ? "." : ResolvePathCase(directory).c_str());
    if (stream == nullptr) {
        return false;
    }
    struct stat status;
    if (fstat(dirfd(stream), &status) != 0) {
        closedir(stream);
        return false;
    }
    listing.native = reinterpret_cast<std::intptr_t>(
        new OpenListing{stream, MountPointsIn(status.st_dev, status.st_ino)});
    listing.device = status.st_dev;
    return true;
}

bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry) {
    OpenListing& open = ListingOf(listing);
    const dirent* next = readdir(open.stream);
    if (next == nullptr) {
        return false;
    }
    entry.name = next->d_name;
    entry.isDirectory = next->d_type == DT_DIR;
    // Where the file system does not tell the kind in the listing, the entry's own status does,
    // not its link target's: a link to a directory is not one.
    struct stat status;
    if (next->d_type == DT_UNKNOWN &&
        fstatat(dirfd(open.stream), next->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.isDirectory = S_ISDIR(status.st_mode);
    }
    entry.onOtherDevice = entry.isDirectory &&
                          std::find(open.mountPoints.begin(), open.mountPoints.end(), entry.name) !=
                              open.mountPoints.end();
    return true;
}

void CloseDirectoryListing(DirectoryListing& listing) {
    if (listing.native != 0) {
        closedir(ListingOf(listing).stream);
        delete &ListingOf(listing);
    }
    listing.native = 0;
}

}  // namespace platform
