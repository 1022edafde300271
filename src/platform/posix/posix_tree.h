// The walk from a tree's root to the directory that holds a name, through directory descriptors and
// never through a link.
#pragma once

#include <string>

#include "platform/tree_names.h"

namespace platform {

enum class TreeWalkState {
    Reached,  // directory is the one that holds the leaf
    Missing,  // a directory on the way does not exist; directory is the deepest that does, if any
    LinkInTheWay,  // a link stands where a directory is needed
    FileInTheWay,  // anything else that is no directory stands there, or the name is empty
};

// A walk gives its directory back when it goes out of scope, so that every return of a tree
// operation ends it.
struct TreeWalk {
    TreeWalkState State = TreeWalkState::Missing;
    int Directory = -1;      // open without following links
    bool Kept = false;       // directory is one of the pass's kept directories: not closed
    std::string ParentName;  // the directories walked, spelt as found on disk
    std::string Leaf;        // the last component, as given
    TreeWalk() = default;
    TreeWalk(TreeWalk&& other) noexcept;
    TreeWalk& operator=(TreeWalk&&) = delete;
    ~TreeWalk();
};

// Walks the directories of name below root, finding components by case where needed, and makes
// those that are missing when told to.
TreeWalk WalkToParent(const std::string& root, const std::string& name, MissingDirectories missing);
// The walk's directory as a descriptor of the caller's own, which outlives the pass.
int TakeWalkDirectory(TreeWalk& walk);
// Gives every partial file's mark that shares this directory, which the pass kept open and now
// closes, a descriptor of its own.
void UnshareMarkedDirectory(int directory);

}  // namespace platform
