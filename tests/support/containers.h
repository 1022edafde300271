// Small containers for tests, written from their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/integrity_record.h"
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

// The body of a whole container: everything between its header and its trailer.
std::vector<std::uint8_t> ContainerBody(const std::vector<std::uint8_t>& container);
// A container sealed with the given record around a body stored as given: the header (HeaderFlags
// bit 0 set when the record's method is a zstd frame), the stored body, the trailer, and the
// record's checksum computed over the result, so that only the fields the test chose are wrong.
std::vector<std::uint8_t> SealStoredBody(PatchHeader header,
                                         const std::vector<std::uint8_t>& storedBody,
                                         IntegrityRecord record);
// A whole container, its body stored as is, sealed with a version-2 record that claims
// claimedLength bytes of extension area: the area, then the container, and the record's checksum
// over both, so that only what the test chose (the area's bytes, the length claimed) is wrong.
std::vector<std::uint8_t> SealWithExtensionArea(const std::vector<std::uint8_t>& container,
                                                const std::string& area,
                                                std::uint32_t claimedLength);
