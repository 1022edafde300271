// Reading and checking the names that a container joins to the source and target directories.
#include "container/entry_names.h"

#include "console/messages.h"
#include "container/patch_reading.h"
#include "platform/platform.h"

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string WithLocalSeparators(std::string name) {
    for (char& c : name) {
        if (IsSeparator(c)) {
            c = platform::PathSeparator;
        }
    }
    return name;
}

// True when every component of the name is empty or ".".
bool NamesNoSubdirectory(const std::string& name) {
    for (char c : name) {
        if (c != '.' && !IsSeparator(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool NameStaysInside(const std::string& name) {
    if (!name.empty() && IsSeparator(name[0])) {
        return false;
    }
    if (name.size() >= 2 && name[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string ReadEntryName() {
    const std::string name = ReadShortString();
    if (!NameStaysInside(name)) {
        FatalMessage(0);
    }
    return WithLocalSeparators(name);
}

std::string ReadBackupDirName(bool directoryPatch) {
    const std::string name = ReadShortString();
    if (directoryPatch && (!NameStaysInside(name) || NamesNoSubdirectory(name))) {
        FatalMessage(0);
    }
    return WithLocalSeparators(name);
}
