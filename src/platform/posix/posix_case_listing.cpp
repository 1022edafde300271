// The kept listings behind the case lookup of tree names.
#include "platform/posix/posix_case_listing.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// The records of a directory listed, and the state that identified it then.
struct KeptListing {
    bool Valid = false;
    DirectoryState State;
    DirectoryRecords Records;
};

// A few directories at once: a tree's entries go back and forth between neighbouring directories.
constexpr int KeptListings = 16;
KeptListing Listings[KeptListings];
int NextReplaced = 0;

// The kept listing of the directory, or nullptr.
KeptListing* ListingOf(const struct stat& status) {
    for (KeptListing& listing : Listings) {
        if (listing.Valid && IsSameDirectory(listing.State, status)) {
            return &listing;
        }
    }
    return nullptr;
}

// The directory's kept listing, or the slot that is to take it.
KeptListing& SlotFor(const struct stat& status) {
    if (KeptListing* listing = ListingOf(status)) {
        return *listing;
    }
    KeptListing& slot = Listings[NextReplaced];
    NextReplaced = (NextReplaced + 1) % KeptListings;
    return slot;
}

// Reads every record of the directory; the state taken before the reading identifies it, so that a
// change during the reading makes the next lookup read it again.
bool ListDirectory(int directory, const struct stat& status, KeptListing& listing) {
    listing.Valid = false;
    listing.Records.Length = 0;
    const int listingFd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) {
        return false;
    }
    const bool read = ReadDirectoryRecords(listingFd, listing.Records);
    close(listingFd);
    if (read) {
        listing.Valid = true;
        listing.State = StateOf(status);
    }
    return read;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const DirectoryRecord& record, const std::string& name) {
    if (record.NameLength != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (LowerAscii(record.Name[i]) != LowerAscii(name[i])) {
            return false;
        }
    }
    return true;
}

// The change this process just made follows the state the listing knew; the new state is ours.
template <typename Change>
void FollowOwnChange(int directory, Change change) {
    struct stat status;
    KeptListing* listing = fstat(directory, &status) == 0 ? ListingOf(status) : nullptr;
    if (listing != nullptr) {
        change(listing->Records);
        listing->State = StateOf(status);
    }
}

// The offset of the record with exactly this name, or -1.
std::ptrdiff_t OffsetOf(const DirectoryRecords& records, const std::string& name) {
    DirectoryRecord record;
    for (std::size_t offset = 0; NextDirectoryRecord(records, offset, record);) {
        if (record.NameLength == name.size() && name.compare(0, name.size(), record.Name) == 0) {
            return static_cast<std::ptrdiff_t>(record.Offset);
        }
    }
    return -1;
}

}  // namespace

bool FindCaseMatch(int directory, const std::string& name, std::string& match) {
    struct stat status;
    if (fstat(directory, &status) != 0) {
        return false;
    }
    KeptListing& listing = SlotFor(status);
    if ((!listing.Valid || !IsUnchanged(listing.State, status)) &&
        !ListDirectory(directory, status, listing)) {
        return false;
    }
    int matches = 0;
    DirectoryRecord record;
    for (std::size_t offset = 0; NextDirectoryRecord(listing.Records, offset, record);) {
        if (SameIgnoringCase(record, name) && ++matches == 1) {
            match.assign(record.Name, record.NameLength);
        }
    }
    return matches == 1;
}

namespace {

void AddRecord(DirectoryRecords& records, const std::string& name) {
    if (OffsetOf(records, name) < 0) {
        AppendDirectoryRecord(records, name);
    }
}

void RemoveRecords(DirectoryRecords& records, const std::string& name) {
    for (std::ptrdiff_t at; (at = OffsetOf(records, name)) >= 0;) {
        RemoveDirectoryRecord(records, static_cast<std::size_t>(at));
    }
}

}  // namespace

void NoteNameAdded(int directory, const std::string& name) {
    FollowOwnChange(directory, [&](DirectoryRecords& records) { AddRecord(records, name); });
}

void NoteNameRemoved(int directory, const std::string& name) {
    FollowOwnChange(directory, [&](DirectoryRecords& records) { RemoveRecords(records, name); });
}

void NoteNameMoved(int fromDirectory, const std::string& from, int toDirectory,
                   const std::string& to) {
    if (fromDirectory != toDirectory) {
        NoteNameRemoved(fromDirectory, from);
        NoteNameAdded(toDirectory, to);
        return;
    }
    // Within one directory one look at its state serves both changes.
    FollowOwnChange(fromDirectory, [&](DirectoryRecords& records) {
        RemoveRecords(records, from);
        AddRecord(records, to);
    });
}

void KeepCaseListing(const struct stat& status, const DirectoryRecords& records, std::size_t offset,
                     std::size_t length) {
    KeptListing& listing = SlotFor(status);
    CopyDirectoryRecords(records, offset, length, listing.Records);
    listing.Valid = true;
    listing.State = StateOf(status);
}

void ForgetCaseListings() {
    for (KeptListing& listing : Listings) {
        listing.Valid = false;
    }
}

}  // namespace platform
