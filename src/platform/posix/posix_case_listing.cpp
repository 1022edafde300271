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

// The names of a directory listed, and what identified its state then: a change by anyone
// changes the directory's modification time, so a listing whose time still holds is current.
struct KeptListing {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::vector<std::string> names;
};

// A few directories at once: a tree's entries go back and forth between neighbouring directories.
constexpr int KeptListings = 16;
KeptListing Listings[KeptListings];
int NextReplaced = 0;

// The kept listing of the directory, or nullptr.
KeptListing* ListingOf(const struct stat& status) {
    for (KeptListing& listing : Listings) {
        if (listing.valid && status.st_dev == listing.device && status.st_ino == listing.inode) {
            return &listing;
        }
    }
    return nullptr;
}

bool IsCurrent(const KeptListing& listing, const struct stat& status) {
    return status.st_mtim.tv_sec == listing.modified.tv_sec &&
           status.st_mtim.tv_nsec == listing.modified.tv_nsec;
}

// Reads every name of the directory; the state taken before the reading identifies it, so that a
// change during the reading makes the next lookup read it again.
bool ListDirectory(int directory, const struct stat& status, KeptListing& listing) {
    listing.valid = false;
    listing.names.clear();
    const int listingFd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) {
        return false;
    }
    DIR* entries = fdopendir(listingFd);
    if (entries == nullptr) {
        close(listingFd);
        return false;
    }
    while (const dirent* entry = readdir(entries)) {
        listing.names.emplace_back(entry->d_name);
    }
    closedir(entries);
    listing.valid = true;
    listing.device = status.st_dev;
    listing.inode = status.st_ino;
    listing.modified = status.st_mtim;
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
    KeptListing* listing = fstat(directory, &status) == 0 ? ListingOf(status) : nullptr;
    if (listing != nullptr) {
        change(listing->names);
        listing->modified = status.st_mtim;
    }
}

}  // namespace

bool FindCaseMatch(int directory, const std::string& name, std::string& match) {
    struct stat status;
    if (fstat(directory, &status) != 0) {
        return false;
    }
    KeptListing* listing = ListingOf(status);
    if (listing == nullptr) {
        listing = &Listings[NextReplaced];
        NextReplaced = (NextReplaced + 1) % KeptListings;
    }
    if ((!listing->valid || !IsCurrent(*listing, status)) &&
        !ListDirectory(directory, status, *listing)) {
        return false;
    }
    int matches = 0;
    for (const std::string& entry : listing->names) {
        if (SameIgnoringCase(entry, name) && ++matches == 1) {
            match = entry;
        }
    }
    return matches == 1;
}

void NoteNameAdded(int directory, const std::string& name) {
    FollowOwnChange(directory, [&](std::vector<std::string>& names) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    });
}

void NoteNameRemoved(int directory, const std::string& name) {
    FollowOwnChange(directory, [&](std::vector<std::string>& names) {
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
    });
}

}  // namespace platform
