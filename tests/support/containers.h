// Small containers for tests, written from their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maker/container_writer.h"

// The records of a container with this info text (its InfoLength set to match) whose one
// single-file entry has no versions and an empty new file.
ContainerRecords SingleFileRecords(const std::string& infoText = "");

// A single-file patch that declares a 16 MiB new file, with one old version of 1000 bytes whose
// delta copies the old file and then, `copies` times, 2^31 - 1 bytes from its own output:
// unbounded, each such copy writes 2 GiB.
struct OutputBomb {
    std::string OldBytes;
    std::vector<std::uint8_t> Container;
};
OutputBomb MakeOutputBomb(int copies);
