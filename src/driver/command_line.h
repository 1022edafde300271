// The program's entry steps: the appended-patch test, the command line and the usage line.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// Looks at the last four bytes of the program's own file for an appended patch.
void DetectEmbeddedPatch(const std::string& ownPath);
// Fills the run state from the arguments after the program name; ends the run on -h, --help,
// --version and on errors.
void ParseCommandLine(const std::vector<std::string>& arguments);
[[noreturn]] void ShowUsage(platform::ExitStatus status);
// Splits a whole command line as the Windows console splits it, leaving out the program name.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
