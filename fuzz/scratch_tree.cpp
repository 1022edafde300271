// The installed files of the scratch tree: short texts and a binary that look like a release.
#include "scratch_tree.h"

#include <cstdint>
#include <random>

namespace {

std::string Lines(const char* subject, int count, int version) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += subject;
        text += " line " + std::to_string(i) + " of release " + std::to_string(version) + "\r\n";
    }
    return text;
}

// Bytes that look random, the same for the same seed.
std::string Binary(std::size_t size, std::uint32_t seed) {
    std::minstd_rand generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() >> 8);
    }
    return bytes;
}

}  // namespace

const std::vector<ScratchFile>& ScratchTreeFiles() {
    static const std::vector<ScratchFile> files = {
        // clang-format off
        {"readme.txt", Lines("Readme", 12, 1)},
        {"notes.txt", Lines("Notes", 4, 1)},
        {"bin/app.bin", Binary(1536, 1)},
        {"docs/guide.txt", Lines("Guide", 20, 1)},
        {"Backup/lib/core.dll", Binary(700, 2)},
        // clang-format on
    };
    return files;
}

std::string ScratchFileBytes(const std::string& name) {
    for (const ScratchFile& file : ScratchTreeFiles()) {
        if (file.Name == name) {
            return file.Bytes;
        }
    }
    return std::string();
}
