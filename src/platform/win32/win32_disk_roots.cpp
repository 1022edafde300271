// The drive roots a search for the installed software runs through.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

std::vector<std::string> LocalDiskRoots() {
    // From C to Z: A and B are floppy drives. CD-ROM and network drives are left out; the rest,
    // present or not, are searched in letter order.
    std::vector<std::string> roots;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        const UINT type = GetDriveTypeA(root);
        if (type != DRIVE_CDROM && type != DRIVE_REMOTE) {
            roots.emplace_back(root);
        }
    }
    return roots;
}

}  // namespace platform
