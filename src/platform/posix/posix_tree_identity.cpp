// How POSIX file systems compare names below a tree: byte for byte, component by component.
#include "platform/platform.h"
#include "platform/tree_names.h"

namespace platform {

std::string ComparableTreeName(const std::string& name) {
    std::string comparable;
    for (const std::string& component : TreeNameComponents(name)) {
        if (!comparable.empty()) {
            comparable.push_back(PathSeparator);
        }
        comparable += component;
    }
    return comparable;
}

}  // namespace platform
