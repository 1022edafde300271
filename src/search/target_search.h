// The search for a place where the patch applies, when it does not apply where the user said.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Searches the directory named by SourcePath, then, after asking, every local disk. Returns only
// when the user has accepted a place, which SourcePath and TargetPath then name; otherwise ends
// the run with the target not found.
void RunTargetSearch();

// Searches dir (a path ending with the separator, or empty for the current directory) at level 0
// for the starting directory, 1 for a disk root and one more for each step down; shownPrefix is
// the number of leading characters of dir already on the search line. True when a place was
// found and accepted.
bool SearchTarget(const std::string& dir, int level, std::size_t shownPrefix);

// The disk roots to search, in order, each ending with the separator: the ones the user named in
// MENDRIX_SEARCH_ROOTS, or every local disk.
std::vector<std::string> ListSearchRoots();
