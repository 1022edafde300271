// The parts of paths and of names below a tree's root.
#include "filesupport/paths.h"

#include "platform/platform.h"

// Joins and cuts paths as plain text, without asking the file system, so a trailing separator
// counts: with "/" as the separator, "a/b/" lies in "a/b" and has an empty last component.
std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory + platform::PathSeparator + name;
}

std::string DirectoryOfFile(const std::string& path) {
    const std::size_t last = path.rfind(platform::PathSeparator);
    // "/a" has its separator at 0 and keeps one character, "/"; "/a/b" gives "/a".
    return last == std::string::npos ? "." : path.substr(0, last == 0 ? 1 : last);
}

std::string DirectoryPrefixOf(const std::string& path) {
    const std::size_t last = path.rfind(platform::PathSeparator);
    return last == std::string::npos ? "." : path.substr(0, last + 1);
}

std::string DirectoryOfName(const std::string& name) {
    const std::size_t last = name.rfind(platform::PathSeparator);
    return last == std::string::npos ? "" : name.substr(0, last);
}

std::string LastComponentOf(const std::string& path) {
    const std::size_t last = path.rfind(platform::PathSeparator);
    return last == std::string::npos ? path : path.substr(last + 1);
}
