// Resolves path components by ASCII case, as a Windows file system would find them.
#include "platform/posix/posix_path_case.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_case_listing.h"

namespace platform {
namespace {

// The single entry of the directory whose name matches name ignoring case; false when there is
// none, more than one, or the directory cannot be read.
bool FindOnlyCaseMatch(const std::string& directory, const std::string& name, std::string& match) {
    const int fd =
        open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool found = FindCaseMatch(fd, name, match);
    close(fd);
    return found;
}

// 0 when an entry of that exact name exists, otherwise the error of looking it up.
int LookUpEntry(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? 0 : errno;
}

}  // namespace

std::string ResolvePathCase(const std::string& path) {
    const int pathError = path.empty() ? 0 : LookUpEntry(path);
    if (pathError == 0) {
        return path;
    }
    // Most missing paths lie in a directory that exists as named: start the walk below the
    // deepest such directory, found from the end, rather than at the first component.
    std::string resolved;
    std::size_t position = 0;
    for (std::size_t cut = path.rfind('/', path.size() - 1); cut != std::string::npos && cut > 0;
         cut = path.rfind('/', cut - 1)) {
        if (LookUpEntry(path.substr(0, cut)) == 0) {
            resolved = path.substr(0, cut + 1);
            position = cut + 1;
            break;
        }
    }
    while (position < path.size()) {
        if (path[position] == '/') {
            resolved += '/';
            ++position;
            continue;
        }
        std::size_t end = path.find('/', position);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(position, end - position);
        std::string candidate = resolved + name;
        const int error = name == "." || name == ".." ? 0
                          : candidate == path         ? pathError
                                                      : LookUpEntry(candidate);
        if (error != 0) {
            // Past a component that is neither there nor found by case, nothing further can exist.
            std::string match;
            if (error != ENOENT || !FindOnlyCaseMatch(resolved, name, match)) {
                return resolved + path.substr(position);
            }
            candidate = resolved + match;
        }
        resolved = candidate;
        position = end;
    }
    return resolved;
}

}  // namespace platform
