// The components of a name below a tree's root.
#include "platform/tree_names.h"

#include "platform/platform.h"

namespace platform {

// Cuts names at PathSeparator and rebuilds them; JoinGivenBeyond relies on the split to line up
// two spellings of one path by component count. A ".." is kept like any other component.
std::vector<std::string> TreeNameComponents(const std::string& name) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find(PathSeparator, start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (end > start && name.compare(start, end - start, ".") != 0) {
            components.push_back(name.substr(start, end - start));
        }
        // After the last component this is size + 1, which ends the loop.
        start = end + 1;
    }
    return components;
}

std::string JoinTreeNames(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + PathSeparator + name;
}

std::string JoinGivenBeyond(const std::string& walked, const std::string& name) {
    const std::vector<std::string> components = TreeNameComponents(name);
    std::string joined = walked;
    // With '/' as separator, walked "Data/Maps" and name "data/maps/new/a" start at component 2
    // and give "Data/Maps/new/a".
    for (std::size_t i = TreeNameComponents(walked).size(); i < components.size(); ++i) {
        joined = JoinTreeNames(joined, components[i]);
    }
    return joined;
}

std::string AsciiLowerCase(std::string text) {
    for (char& c : text) {
        // Bytes outside A to Z, UTF-8 sequences included, stay unchanged in any locale.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace platform
