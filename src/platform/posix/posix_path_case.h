// Windows-like case-insensitive lookup of path components on case-sensitive POSIX file systems.
#pragma once

#include <string>

namespace platform {

// The path with each component that does not exist under its exact name replaced by the one entry
// of its directory that matches it ignoring ASCII case. Where no entry or more than one matches,
// the exact name stands, and so does the rest of the path. An existing path costs one lstat.
std::string ResolvePathCase(const std::string& path);

}  // namespace platform
