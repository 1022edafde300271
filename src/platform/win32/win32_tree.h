// The walk from a tree's root to the directory that holds a name, one component at a time and never
// through a link or junction.
#pragma once

#include <string>

#include "platform/tree_names.h"

namespace platform {

enum class TreeWalkState {
    Reached,       // directory is the one that holds the leaf
    Missing,       // a directory on the way does not exist; directory is the deepest that does
    LinkInTheWay,  // a link or junction stands where a directory is needed
    FileInTheWay,  // anything else that is no directory stands there, or the name is empty
};

struct TreeWalk {
    TreeWalkState State = TreeWalkState::Missing;
    std::string Directory;   // the full path of the directory reached
    std::string ParentName;  // the directories walked, spelt as found on disk
    std::string LeafName;    // the last component, as given
    std::string Leaf() const { return Directory + '\\' + LeafName; }
};

// Walks the directories of name below root, and makes those that are missing when told to.
TreeWalk WalkToParent(const std::string& root, const std::string& name, MissingDirectories missing);

}  // namespace platform
