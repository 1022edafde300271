// One pass over every entry of the loaded patch, checking or applying each.
#pragma once

#include <cstdint>

// A check that writes nothing on the output route, one that shows each file, or the apply pass.
enum class Pass { QuietCheck, Check, Apply };

// True when the pass found (check) or produced (apply) every required file.
bool ProcessEntries(Pass pass);
// The size of the largest file that an apply pass will write, as the last check pass found it.
std::int64_t LargestFileToInstall();
