// Directory listings with the kind of each entry and whether it is a mount point. A listing is
// read whole when it is opened, through a descriptor that the listings of its subdirectories are
// opened from, so that a walk costs one single-name lookup and one read per directory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_case_listing.h"
#include "platform/posix/posix_directory_records.h"
#include "platform/posix/posix_mount_table.h"
#include "platform/posix/posix_path_case.h"

namespace platform {
namespace {

// A subdirectory's listing read ahead, in the parent's buffer of such listings, with the
// subdirectory still open where there was room for that.
struct ListingAhead {
    std::string name;
    int directory = -1;
    DirectoryState state;
    bool settled = false;  // see IsSettled: only then does an unchanged state show it unchanged
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct OpenListing {
    int directory = -1;
    DirectoryState state;
    bool settled = false;
    DirectoryRecords records;
    std::size_t next = 0;  // where the next entry's record starts
    bool hasMountPoints = false;
    // The subdirectories read ahead, in the order they were read, which is the listing's; the
    // walk enters them in the same order, so that each is found at once.
    std::vector<ListingAhead> ahead;
    DirectoryRecords aheadRecords;
    std::size_t nextAhead = 0;
};

// What the listings read ahead may hold together. A subdirectory that does not fit is read again
// when it is entered, one whose descriptor does not fit is opened again.
constexpr std::size_t AheadBudget = 4 * 1024 * 1024;
std::size_t AheadBytes = 0;
constexpr int AheadDescriptorBudget = 64;
int AheadDescriptors = 0;

// Listings are used again, buffers and all: a walk opens one per directory.
std::vector<std::unique_ptr<OpenListing>> FreeListings;

OpenListing& ListingOf(const DirectoryListing& listing) {
    return *reinterpret_cast<OpenListing*>(listing.native);
}

int OpenDirectoryAt(int parent, const char* name, int flags) {
    int fd;
    do {
        fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Takes the open directory, in the given state, as the listing; its records are read unless the
// listing already holds them.
bool StartListing(int directory, const struct stat& status, OpenListing* open, bool read,
                  DirectoryListing& listing) {
    open->directory = directory;
    open->state = StateOf(status);
    open->settled = IsSettled(status);
    open->next = 0;
    open->hasMountPoints = HasMountPointsIn(status.st_dev, status.st_ino);
    if (read) {
        open->records.length = 0;
        if (!ReadDirectoryRecords(directory, open->records)) {
            close(directory);
            FreeListings.emplace_back(open);
            return false;
        }
    }
    listing.native = reinterpret_cast<std::intptr_t>(open);
    listing.device = status.st_dev;
    return true;
}

OpenListing* TakeFreeListing() {
    if (FreeListings.empty()) {
        return new OpenListing;
    }
    OpenListing* open = FreeListings.back().release();
    FreeListings.pop_back();
    return open;
}

// The subdirectory's listing read ahead, or nullptr.
ListingAhead* FindAhead(OpenListing& parent, const std::string& name) {
    for (std::size_t i = parent.nextAhead; i < parent.ahead.size(); ++i) {
        if (parent.ahead[i].name == name) {
            parent.nextAhead = i + 1;
            return &parent.ahead[i];
        }
    }
    return nullptr;
}

// The descriptor kept with a listing read ahead now belongs to the caller.
int TakeAheadDescriptor(ListingAhead& ahead) {
    const int fd = ahead.directory;
    if (fd >= 0) {
        ahead.directory = -1;
        --AheadDescriptors;
    }
    return fd;
}

void CloseAheadDescriptors(OpenListing& open) {
    for (ListingAhead& ahead : open.ahead) {
        const int fd = TakeAheadDescriptor(ahead);
        if (fd >= 0) {
            close(fd);
        }
    }
}

}  // namespace

bool OpenDirectoryListing(const std::string& directory, DirectoryListing& listing) {
    RefreshMountPoints();
    // The empty directory is the current one, as a relative name with nothing before it is.
    const int fd =
        OpenDirectoryAt(AT_FDCWD, directory.empty() ? "." : ResolvePathCase(directory).c_str(), 0);
    struct stat status;
    if (fd < 0) {
        return false;
    }
    if (fstat(fd, &status) != 0) {
        close(fd);
        return false;
    }
    return StartListing(fd, status, TakeFreeListing(), true, listing);
}

bool OpenSubdirectoryListing(const DirectoryListing& parent, const std::string& name,
                             DirectoryListing& listing) {
    OpenListing& from = ListingOf(parent);
    ListingAhead* ahead = FindAhead(from, name);
    // A subdirectory kept open since it was read ahead is the one read, whatever its name now is.
    int fd = ahead != nullptr ? TakeAheadDescriptor(*ahead) : -1;
    if (fd < 0) {
        fd = OpenDirectoryAt(from.directory, name.c_str(), O_NOFOLLOW);
    }
    struct stat status;
    if (fd < 0) {
        return false;
    }
    if (fstat(fd, &status) != 0) {
        close(fd);
        return false;
    }
    OpenListing* open = TakeFreeListing();
    const bool readAhead = ahead != nullptr && ahead->settled && IsUnchanged(ahead->state, status);
    if (readAhead) {
        CopyDirectoryRecords(from.aheadRecords, ahead->offset, ahead->length, open->records);
    } else if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        FreeListings.emplace_back(open);
        return false;
    }
    return StartListing(fd, status, open, !readAhead, listing);
}

void ReadSubdirectoryAhead(DirectoryListing& parent, const std::string& name) {
    OpenListing& from = ListingOf(parent);
    const int fd = OpenDirectoryAt(from.directory, name.c_str(), O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    struct stat status;
    const std::size_t offset = from.aheadRecords.length;
    if (fstat(fd, &status) == 0 && ReadDirectoryRecords(fd, from.aheadRecords)) {
        const std::size_t length = from.aheadRecords.length - offset;
        KeepCaseListing(status, from.aheadRecords, offset, length);
        if (AheadBytes + length <= AheadBudget) {
            const bool keepOpen = AheadDescriptors < AheadDescriptorBudget;
            from.ahead.push_back(
                {name, keepOpen ? fd : -1, StateOf(status), IsSettled(status), offset, length});
            AheadBytes += length;
            if (keepOpen) {
                ++AheadDescriptors;
                return;
            }
        } else {
            from.aheadRecords.length = offset;
        }
    }
    close(fd);
}

bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry) {
    OpenListing& open = ListingOf(listing);
    DirectoryRecord record;
    if (!NextDirectoryRecord(open.records, open.next, record)) {
        return false;
    }
    entry.name.assign(record.name, record.nameLength);
    entry.isDirectory = record.type == DT_DIR;
    // Where the file system does not tell the kind in the listing, the entry's own status does,
    // not its link target's: a link to a directory is not one.
    struct stat status;
    if (record.type == DT_UNKNOWN &&
        fstatat(open.directory, record.name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.isDirectory = S_ISDIR(status.st_mode);
    }
    entry.onOtherDevice = entry.isDirectory && open.hasMountPoints &&
                          IsMountPointIn(open.state.device, open.state.inode, entry.name);
    return true;
}

void RewindDirectoryListing(DirectoryListing& listing) {
    OpenListing& open = ListingOf(listing);
    open.next = 0;
    open.nextAhead = 0;
    // What was read still stands while the directory has not changed since.
    struct stat status;
    const bool known = fstat(open.directory, &status) == 0;
    if (known && open.settled && IsUnchanged(open.state, status)) {
        return;
    }
    // A subdirectory kept open may since have been renamed or replaced by another of its name:
    // each is opened by its name again, and taken as read ahead only when it is the same one.
    CloseAheadDescriptors(open);
    open.records.length = 0;
    if (known && lseek(open.directory, 0, SEEK_SET) == 0) {
        open.state = StateOf(status);
        open.settled = IsSettled(status);
        ReadDirectoryRecords(open.directory, open.records);
    }
}

void CloseDirectoryListing(DirectoryListing& listing) {
    if (listing.native != 0) {
        OpenListing* open = &ListingOf(listing);
        close(open->directory);
        AheadBytes -= open->aheadRecords.length;
        CloseAheadDescriptors(*open);
        open->ahead.clear();
        open->aheadRecords.length = 0;
        open->nextAhead = 0;
        FreeListings.emplace_back(open);
    }
    listing.native = 0;
}

}  // namespace platform
