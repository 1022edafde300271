// Reading the local disk roots out of a mount table.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The mount points of local disk file systems in the table (the format of /proc/self/mountinfo),
// in table order, each ending with the separator. A mount whose tree another listed mount shows
// too (a bind mount) is left out, so that every tree is searched once.
std::vector<std::string> LocalDiskRootsInMountTable(const char* tablePath);

}  // namespace platform
