// Directory listings through FindFirstFileA and FindNextFileA; links and junctions are no
// directories to enter.
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

struct Search {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA Found;
    bool FoundIsNext = true;  // the first entry came with FindFirstFileA
    std::string Directory;    // ending with a separator
};

Search* SearchOf(const DirectoryListing& listing) {
    return reinterpret_cast<Search*>(listing.Native);
}

bool StartSearch(Search& search) {
    search.Handle = FindFirstFileA((search.Directory + '*').c_str(), &search.Found);
    search.FoundIsNext = true;
    return search.Handle != INVALID_HANDLE_VALUE;
}

}  // namespace

bool OpenDirectoryListing(const std::string& directory, DirectoryListing& listing) {
    Search* search = new Search;
    search->Directory = directory.empty() ? std::string(".") : directory;
    if (search->Directory.back() != '\\' && search->Directory.back() != '/') {
        search->Directory += '\\';
    }
    if (!StartSearch(*search)) {
        delete search;
        return false;
    }
    listing.Native = reinterpret_cast<std::intptr_t>(search);
    listing.Device = 0;
    return true;
}

bool OpenSubdirectoryListing(const DirectoryListing& parent, const std::string& name,
                             DirectoryListing& listing) {
    return OpenDirectoryListing(SearchOf(parent)->Directory + name, listing);
}

// The file system finds names in any case by itself: there is nothing to read ahead for.
void ReadSubdirectoryAhead(DirectoryListing&, const std::string&) {}

bool NextDirectoryEntry(DirectoryListing& listing, DirectoryEntry& entry) {
    Search* search = SearchOf(listing);
    if (search->Handle == INVALID_HANDLE_VALUE ||
        (!search->FoundIsNext && !FindNextFileA(search->Handle, &search->Found))) {
        return false;
    }
    search->FoundIsNext = false;
    const DWORD attributes = search->Found.dwFileAttributes;
    entry.Name = search->Found.cFileName;
    entry.IsDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // A volume mounted on a directory is a reparse point, and so never entered.
    entry.OnOtherDevice = false;
    return true;
}

void RewindDirectoryListing(DirectoryListing& listing) {
    Search* search = SearchOf(listing);
    if (search->Handle != INVALID_HANDLE_VALUE) {
        FindClose(search->Handle);
    }
    StartSearch(*search);
}

void CloseDirectoryListing(DirectoryListing& listing) {
    if (listing.Native != 0) {
        Search* search = SearchOf(listing);
        if (search->Handle != INVALID_HANDLE_VALUE) {
            FindClose(search->Handle);
        }
        delete search;
    }
    listing.Native = 0;
}

}  // namespace platform
