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
};

Search* SearchOf(const DirectoryListing& listing) {
    return reinterpret_cast<Search*>(listing.native);
}

}  // namespace

bool OpenDirectoryListing(const std::string& directory, DirectoryListing& listing) {
    std::string pattern = directory.empty() ? std::string(".") : directory;
    if (pattern.back() != '\\' && pattern.back() != '/') {
        pattern += '\\';
    }
    pattern += '*';
    Search* search = new Search;
    search->handle = FindFirstFileA(pattern.c_str(), &search->found);
    if (search->handle == INVALID_HANDLE_VALUE) {
        delete search;
        return false;
    }
    listing.native = reinterpret_cast<std::intptr_t>(search);
    listing.device = 0;
    return true;
}

bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry) {
    Search* search = SearchOf(listing);
    if (!search->foundIsNext && !FindNextFileA(search->handle, &search->found)) {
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

void CloseDirectoryListing(DirectoryListing& listing) {
    if (listing.native != 0) {
        Search* search = SearchOf(listing);
        FindClose(search->handle);
        delete search;
    }
    listing.native = 0;
}

}  // namespace platform
