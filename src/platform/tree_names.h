// The components of a name below a tree's root, shared by every system's tree operations.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The components of a name separated by PathSeparator, empty and "." ones left out.
std::vector<std::string> TreeNameComponents(const std::string& name);
// The directory and the name joined below a root: the name alone when the directory is the root.
std::string JoinTreeNames(const std::string& directory, const std::string& name);

}  // namespace platform
