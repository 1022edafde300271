// What --version tells: the program, its version, the build settings and the build's platform.
#pragma once

#include <string>

// The lines --version writes for the named program, each ended with the line break.
std::string VersionText(const std::string& programName);
