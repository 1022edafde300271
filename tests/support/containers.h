// Small containers for tests, written field by field with the container writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maker/container_writer.h"

struct ContainerFields {
    std::uint32_t formatVersion = AcceptedFormatVersion;
    std::uint8_t patchMode = 1;
    std::uint8_t headerFlags = 0;
    std::string infoText;
    std::string backupDirName = "Backup";
    std::string registryKeyPath;
    std::string registryValueName;
};

// Header, info text, backup name and registry strings: everything before the entries.
ContainerWriter BeginContainer(const ContainerFields& fields);
// A whole container whose one single-file entry has no versions and an empty new file.
std::vector<std::uint8_t> SingleFileContainer(const ContainerFields& fields);

// A single-file patch that declares a 16 MiB new file, with one old version of 1000 bytes whose
// delta copies the old file and then, `copies` times, 2^31 - 1 bytes from its own output:
// unbounded, each such copy writes 2 GiB.
struct OutputBomb {
    std::string oldBytes;
    std::vector<std::uint8_t> container;
};
OutputBomb MakeOutputBomb(int copies);
