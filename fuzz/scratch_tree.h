// The installed files that every whole-run input meets, shared by the fuzz target and the program
// that writes the seed patches made against them.
#pragma once

#include <string>
#include <vector>

struct ScratchFile {
    std::string Name;  // relative to the tree, "/" separating its directories
    std::string Bytes;
};

// The old release as it is installed: a few files in subdirectories, and one old file that is
// only in the backup directory.
const std::vector<ScratchFile>& ScratchTreeFiles();

// The contents of one file of the tree; empty when there is none of that name.
std::string ScratchFileBytes(const std::string& name);

// The file a single-file patch is applied to, relative to the tree.
inline constexpr const char* SingleFileTarget = "bin/app.bin";
