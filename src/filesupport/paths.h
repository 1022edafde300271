// The parts of paths and of names below a tree's root, each meaning of "directory of" by its own
// name. Names below a root are joined with platform::JoinTreeNames.
#pragma once

#include <string>

// The directory and the name joined with one separator, also when the directory is empty.
std::string JoinPath(const std::string& directory, const std::string& name);
// The directory that holds the file a path names, without a trailing separator (the root stays
// "/"): "." when the path has no separator.
std::string DirectoryOfFile(const std::string& path);
// Everything up to and including the last separator: "." when the path has none.
std::string DirectoryPrefixOf(const std::string& path);
// The directory part of a name below a root: empty for a name in the root itself.
std::string DirectoryOfName(const std::string& name);
// What follows the last separator: the whole path when it has none.
std::string LastComponentOf(const std::string& path);
