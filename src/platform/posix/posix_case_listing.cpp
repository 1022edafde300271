// The kept listing behind the case lookup of tree names.
#include "platform/posix/posix_case_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// The names of the directory last listed, and what identified its state then: a change by anyone
// changes the directory's modification time, so a listing whose time still holds is current.
struct KeptListing {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::vector<std::string> names;
};

KeptListing Listing;

bool IsListedDirectory(const struct stat& status) {
    return Listing.valid && status.st_dev == Listing.device && status.st_ino == Listing.inode;
}

bool ListingIsCurrent(const struct stat& status) {
    return IsListedDirectory(status) && status.st_mtim.tv_sec == Listing.modified.tv_sec &&
           status.st_mtim.tv_nsec == Listing.modified.tv_nsec;
}

// Reads every name of the directory; the state taken before the reading identifies it, so that a
// change during the reading makes the next lookup read it again.
bool ListDirectory(int directory, const struct stat& status) {
    Listing.valid = false;
    Listing.names.clear();
    const int listingFd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) {
        return false;
    }
    DIR* listing = fdopendir(listingFd);
    if (listing == nullptr) {
        close(listingFd);
        return false;
    }
    while (const dirent* entry = readdir(listing)) {
        Listing.names.emplace_back(entry->d_name);
    }
    closedir(listing);
    Listing.valid = true;
    Listing.device = status.st_dev;
    Listing.inode = status.st_ino;
    Listing.modified = status.st_mtim;
    return true;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// The change this process just made follows the state the listing knew; the new time is ours.
template <typename Change>
void FollowOwnChange(int directory, Change change) {
    struct stat status;
    if (!Listing.valid || fstat(directory, &status) != 0 || !IsListedDirectory(status)) {
        return;
    }
    change();
    Listing.modified = status.st_mtim;
}

}  // namespace

bool FindCaseMatch(int directory, const std::string& name, std::string& match) {
    struct stat status;
    if (fstat(directory, &status) != 0) {
        return false;
    }
    if (!ListingIsCurrent(status) && !ListDirectory(directory, status)) {
        return false;
    }
    int matches = 0;
    for (const std::string& entry : Listing.names) {
        if (SameIgnoringCase(entry, name) && ++matches == 1) {
            match = entry;
        }
    }
    return matches == 1;
}

void NoteNameAdded(int directory, const std::string& name) {
    FollowOwnChange(directory, [&] {
        if (std::find(Listing.names.begin(), Listing.names.end(), name) == Listing.names.end()) {
            Listing.names.push_back(name);
        }
    });
}

void NoteNameRemoved(int directory, const std::string& name) {
    FollowOwnChange(directory, [&] {
        Listing.names.erase(std::remove(Listing.names.begin(), Listing.names.end(), name),
                            Listing.names.end());
    });
}

}  // namespace platform
