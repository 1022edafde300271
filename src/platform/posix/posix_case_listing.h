// The case lookup of a name in a directory of a tree, answered from a listing that is kept while
// the directory does not change, so that the names missing one after another from one directory
// (a tree patched to a new path, the candidates of the target search) cost one listing of it, not
// one each.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/posix/posix_directory_records.h"

namespace platform {

// The one entry of the open directory whose name matches name ignoring ASCII case; false when none
// or several do, or the directory cannot be listed.
bool FindCaseMatch(int directory, const std::string& name, std::string& match);
// This process has just added or removed the name in the open directory: the kept listing, when it
// is that directory's, follows the change instead of being read again.
void NoteNameAdded(int directory, const std::string& name);
void NoteNameRemoved(int directory, const std::string& name);
// The entry from in one open directory now has the name to in another, or in the same one.
void NoteNameMoved(int fromDirectory, const std::string& from, int toDirectory,
                   const std::string& to);
// The listing of a directory in the given state, read by someone else just now, is kept for the
// lookups in it, which then need not read it again.
void KeepCaseListing(const struct stat& status, const DirectoryRecords& records, std::size_t offset,
                     std::size_t length);
// Lets go of every kept listing. A directory's state changes with every change only as finely as
// the file system's clock, so a listing is trusted for one pass over the entries at most.
void ForgetCaseListings();

}  // namespace platform
