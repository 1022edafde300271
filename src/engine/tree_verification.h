// Comparing an installed tree with the new release that the loaded patch's manifest describes.
#pragma once

#include <cstdint>
#include <string>

// Writes one line for each file of the tree or file at path that is not as in the new release
// (changed, an old release's version, its execute bit other, missing, left over from an old
// release, not in the new release; a missing empty directory) and returns how many it wrote.
// Changes nothing and makes no file: it reads each file once, and the patch's entry headers.
std::int32_t VerifyTreeAgainstRelease(const std::string& path);
