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
    std::string Name;
    int Directory = -1;
    DirectoryState State;
    bool Settled = false;  // see IsSettled: only then does an unchanged state show it unchanged
    std::size_t Offset = 0;
    std::size_t Length = 0;
};

struct OpenListing {
    int Directory = -1;
    DirectoryState State;
    bool Settled = false;
    DirectoryRecords Records;
    std::size_t Next = 0;  // where the next entry's record starts
    bool HasMountPoints = false;
    // The subdirectories read ahead, in the order they were read, which is the listing's; the
    // walk enters them in the same order, so that each is found at once.
    std::vector<ListingAhead> Ahead;
    DirectoryRecords AheadRecords;
    std::size_t NextAhead = 0;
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
    return *reinterpret_cast<OpenListing*>(listing.Native);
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
    open->Directory = directory;
    open->State = StateOf(status);
    open->Settled = IsSettled(status);
    open->Next = 0;
    open->HasMountPoints = HasMountPointsIn(status.st_dev, status.st_ino);
    if (read) {
        open->Records.Length = 0;
        if (!ReadDirectoryRecords(directory, open->Records)) {
            close(directory);
            FreeListings.emplace_back(open);
            return false;
        }
    }
    listing.Native = reinterpret_cast<std::intptr_t>(open);
    listing.Device = status.st_dev;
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
    for (std::size_t i = parent.NextAhead; i < parent.Ahead.size(); ++i) {
        if (parent.Ahead[i].Name == name) {
            parent.NextAhead = i + 1;
            return &parent.Ahead[i];
        }
    }
    return nullptr;
}

// The descriptor kept with a listing read ahead now belongs to the caller.
int TakeAheadDescriptor(ListingAhead& ahead) {
    const int fd = ahead.Directory;
    if (fd >= 0) {
        ahead.Directory = -1;
        --AheadDescriptors;
    }
    return fd;
}

void CloseAheadDescriptors(OpenListing& open) {
    for (ListingAhead& ahead : open.Ahead) {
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
        fd = OpenDirectoryAt(from.Directory, name.c_str(), O_NOFOLLOW);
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
    const bool readAhead = ahead != nullptr && ahead->Settled && IsUnchanged(ahead->State, status);
    if (readAhead) {
        CopyDirectoryRecords(from.AheadRecords, ahead->Offset, ahead->Length, open->Records);
    } else if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        FreeListings.emplace_back(open);
        return false;
    }
    return StartListing(fd, status, open, !readAhead, listing);
}

void ReadSubdirectoryAhead(DirectoryListing& parent, const std::string& name) {
    OpenListing& from = ListingOf(parent);
    const int fd = OpenDirectoryAt(from.Directory, name.c_str(), O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    struct stat status;
    const std::size_t offset = from.AheadRecords.Length;
    if (fstat(fd, &status) == 0 && ReadDirectoryRecords(fd, from.AheadRecords)) {
        const std::size_t length = from.AheadRecords.Length - offset;
        KeepCaseListing(status, from.AheadRecords, offset, length);
        if (AheadBytes + length <= AheadBudget) {
            const bool keepOpen = AheadDescriptors < AheadDescriptorBudget;
            from.Ahead.push_back(
                {name, keepOpen ? fd : -1, StateOf(status), IsSettled(status), offset, length});
            AheadBytes += length;
            if (keepOpen) {
                ++AheadDescriptors;
                return;
            }
        } else {
            from.AheadRecords.Length = offset;
        }
    }
    close(fd);
}

bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry) {
    OpenListing& open = ListingOf(listing);
    DirectoryRecord record;
    if (!NextDirectoryRecord(open.Records, open.Next, record)) {
        return false;
    }
    entry.Name.assign(record.Name, record.NameLength);
    entry.IsDirectory = record.Type == DT_DIR;
    // Where the file system does not tell the kind in the listing, the entry's own status does,
    // not its link target's: a link to a directory is not one.
    struct stat status;
    if (record.Type == DT_UNKNOWN &&
        fstatat(open.Directory, record.Name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.IsDirectory = S_ISDIR(status.st_mode);
    }
    entry.OnOtherDevice = entry.IsDirectory && open.HasMountPoints &&
                          IsMountPointIn(open.State.Device, open.State.Inode, entry.Name);
    return true;
}

void RewindDirectoryListing(DirectoryListing& listing) {
    OpenListing& open = ListingOf(listing);
    open.Next = 0;
    open.NextAhead = 0;
    // What was read still stands while the directory has not changed since.
    struct stat status;
    const bool known = fstat(open.Directory, &status) == 0;
    if (known && open.Settled && IsUnchanged(open.State, status)) {
        return;
    }
    // A subdirectory kept open may since have been renamed or replaced by another of its name:
    // each is opened by its name again, and taken as read ahead only when it is the same one.
    CloseAheadDescriptors(open);
    open.Records.Length = 0;
    if (known && lseek(open.Directory, 0, SEEK_SET) == 0) {
        open.State = StateOf(status);
        open.Settled = IsSettled(status);
        ReadDirectoryRecords(open.Directory, open.Records);
    }
}

void CloseDirectoryListing(DirectoryListing& listing) {
    if (listing.Native != 0) {
        OpenListing* open = &ListingOf(listing);
        close(open->Directory);
        AheadBytes -= open->AheadRecords.Length;
        CloseAheadDescriptors(*open);
        open->Ahead.clear();
        open->AheadRecords.Length = 0;
        open->NextAhead = 0;
        FreeListings.emplace_back(open);
    }
    listing.Native = 0;
}

}  // namespace platform
