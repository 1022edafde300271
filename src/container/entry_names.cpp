// Reading and checking the names a container holds: the file names it joins to the source and
// target directories, and the registry location.
#include "container/entry_names.h"

#include <unordered_set>

#include "console/messages.h"
#include "container/patch_reading.h"
#include "platform/platform.h"

namespace {

// The entry names of the current walk, in the form in which this system compares names, so that
// two spellings of one file are one.
std::unordered_set<std::string> EntryNamesSeen;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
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

std::string WithLocalSeparators(std::string name) {
    for (char& c : name) {
        if (IsSeparator(c)) {
            c = platform::PathSeparator;
        }
    }
    return name;
}

bool TextHoldsControlCharacter(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32) {
            return true;
        }
    }
    return false;
}

bool NameHoldsForbiddenCharacter(const std::string& name) {
    return TextHoldsControlCharacter(name) ||
           name.find_first_of(platform::ForbiddenNameCharacters) != std::string::npos;
}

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
    if (!NameStaysInside(name) || NameHoldsForbiddenCharacter(name)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return WithLocalSeparators(name);
}

std::string ReadNewEntryName() {
    std::string name = ReadEntryName();
    if (!EntryNamesSeen.insert(platform::ComparableTreeName(name)).second) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return name;
}

void ForgetEntryNames() {
    EntryNamesSeen.clear();
}

std::string ReadBackupDirName(bool directoryPatch) {
    const std::string name = ReadShortString();
    if (NameHoldsForbiddenCharacter(name) ||
        (directoryPatch && (!NameStaysInside(name) || NamesNoSubdirectory(name)))) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return WithLocalSeparators(name);
}

std::string ReadRegistryString() {
    const std::string text = ReadShortString();
    if (TextHoldsControlCharacter(text)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return text;
}
