// One pass over every entry of the loaded patch, checking or applying each.
#pragma once

#include <cstdint>

// True when the pass found (check) or produced (apply) every required file.
bool ProcessEntries(bool checkOnly, bool quiet);
// The size of the largest file that an apply pass will write, as the last check pass found it.
std::int64_t LargestFileToInstall();
