// Directory listings with the kind of each entry and whether another file system is mounted on it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/posix_path_case.h"

namespace platform {
namespace {

DIR* StreamOf(const DirectoryListing& listing) {
    return reinterpret_cast<DIR*>(listing.native);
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
    listing.native = reinterpret_cast<std::intptr_t>(stream);
    listing.device = status.st_dev;
    return true;
}

bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry) {
    DIR* stream = StreamOf(listing);
    const dirent* next = readdir(stream);
    if (next == nullptr) {
        return false;
    }
    entry.name = next->d_name;
    entry.isDirectory = false;
    entry.onOtherDevice = false;
    if (next->d_type != DT_DIR && next->d_type != DT_UNKNOWN) {
        return true;
    }
    // The entry's own status, not its link target's: a link to a directory is not one, and a mount
    // point shows the mounted file system's device.
    struct stat status;
    if (fstatat(dirfd(stream), next->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.isDirectory = next->d_type == DT_DIR;
        return true;
    }
    entry.isDirectory = S_ISDIR(status.st_mode);
    entry.onOtherDevice = entry.isDirectory && status.st_dev != listing.device;
    return true;
}

void CloseDirectoryListing(DirectoryListing& listing) {
    if (listing.native != 0) {
        closedir(StreamOf(listing));
    }
    listing.native = 0;
}

}  // namespace platform
