// The search for a place where the patch applies, when it does not apply where the user said.
#pragma once

#include <string>
#include <vector>

// Searches the directory named by SourcePath, then, after asking, every local disk. Returns only
// when the user has accepted a place, which SourcePath and TargetPath then name; otherwise ends
// the run with the target not found.
void RunTargetSearch();

// The disk roots to search, in order, each ending with the separator: the ones the user named in
// MENDRIX_SEARCH_ROOTS, or every local disk.
std::vector<std::string> ListSearchRoots();
