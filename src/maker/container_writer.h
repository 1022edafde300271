// Writes patch containers field by field, in container order; the base of the project's patch
// maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/container_format.h"

// The container being written. Byte 0 is the first byte of the PatchHeader.
struct ContainerWriter {
    std::vector<std::uint8_t> bytes;
};

void WriteU8(ContainerWriter& out, std::uint8_t value);
void WriteU16(ContainerWriter& out, std::uint16_t value);
void WriteU32(ContainerWriter& out, std::uint32_t value);
void WriteBytes(ContainerWriter& out, const void* data, std::size_t count);
// One length byte, then the text. Names are written as given, "\" separating their directories.
void WriteShortString(ContainerWriter& out, const std::string& text);
void WritePatchHeader(ContainerWriter& out, const PatchHeader& header);
void WriteFileEntryHeader(ContainerWriter& out, const FileEntryHeader& header);
void WriteExclusionWindow(ContainerWriter& out, const ExclusionWindow& window);
void WriteVersionRecord(ContainerWriter& out, const VersionRecord& record);
// The PatchTrailer: ContainerLength counts everything written so far plus the trailer itself.
void WritePatchTrailer(ContainerWriter& out);

// A header with the magic, format version 190 and the given mode, flags and info length.
PatchHeader MakePatchHeader(std::uint8_t patchMode, std::uint8_t headerFlags,
                            std::uint16_t infoLength);
