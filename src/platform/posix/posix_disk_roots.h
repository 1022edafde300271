// Reading the local disk roots out of a mount table.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The mount points of local disk file systems in the table (the format of /proc/self/mounts), in
// table order, each once and ending with the separator.
std::vector<std::string> LocalDiskRootsInMountTable(const char* tablePath);

}  // namespace platform
