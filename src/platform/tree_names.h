// The components of a name below a tree's root, shared by every system's tree operations.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The components of a name separated by PathSeparator, empty and "." ones left out.
std::vector<std::string> TreeNameComponents(const std::string& name);
// The directory and the name joined below a root: the name alone when the directory is the root.
std::string JoinTreeNames(const std::string& directory, const std::string& name);
// The name as far as a walk found it, spelt as walked, and from the first missing directory on
// as given.
std::string JoinGivenBeyond(const std::string& walked, const std::string& name);
// The text with its ASCII capitals in lower case, as names are compared where case does not count.
std::string AsciiLowerCase(std::string text);

// Whether a walk to the directory of a name stops at a missing directory or makes it.
enum class MissingDirectories { Stop, Make };

}  // namespace platform
