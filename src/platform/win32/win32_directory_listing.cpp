// Directory listings through FindFirstFileA and FindNextFileA; links and junctions are no
// directories to enter.
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

struct Search {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA found;
    bool foundIsNext = true;  // the first entry came with FindFirstFileA
    std::string directory;    // ending with a separator
};

Search* SearchOf(const DirectoryListing& listing) {
    return reinterpret_cast<Search*>(listing.native);
}

bool StartSearch(Search& search) {
    search.handle = FindFirstFileA((search.directory + '*').c_str(), &search.found);
    search.foundIsNext = true;
    return search.handle != INVALID_HANDLE_VALUE;
}

}  // namespace

bool OpenDirectoryListing(const std::string& directory, DirectoryListing& listing) {
    Search* search = new Search;
    search->directory = directory.empty() ? std::string(".") : directory;
    if (search->directory.back() != '\\' && search->directory.back() != '/') {
        search->directory += '\\';
    }
    if (!StartSearch(*search)) {
        delete search;
        return false;
    }
    listing.native = reinterpret_cast<std::intptr_t>(search);
    listing.device = 0;
    return true;
}

bool OpenSubdirectoryListing(const DirectoryListing& parent, const std::string& name,
                             DirectoryListing& listing) {
    return OpenDirectoryListing(SearchOf(parent)->directory + name, listing);
}

// The file system finds names in any case by itself: there is nothing to read ahead for.
void ReadSubdirectoryAhead(DirectoryListing&, const std::string&) {}

bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry) {
    Search* search = SearchOf(listing);
    if (search->handle == INVALID_HANDLE_VALUE ||
        (!search->foundIsNext && !FindNextFileA(search->handle, &search->found))) {
        return false;
    }
    search->foundIsNext = false;
    const DWORD attributes = search->found.dwFileAttributes;
    entry.name = search->found.cFileName;
    entry.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // A volume mounted on a directory is a reparse point, and so never entered.
    entry.onOtherDevice = false;
    return true;
}

void RewindDirectoryListing(DirectoryListing& listing) {
    Search* search = SearchOf(listing);
    if (search->handle != INVALID_HANDLE_VALUE) {
        FindClose(search->handle);
    }
    StartSearch(*search);
}

void CloseDirectoryListing(DirectoryListing& listing) {
    if (listing.native != 0) {
        Search* search = SearchOf(listing);
        if (search->handle != INVALID_HANDLE_VALUE) {
            FindClose(search->handle);
        }
        delete search;
    }
    listing.native = 0;
}

}  // namespace platform
