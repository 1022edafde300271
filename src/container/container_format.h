// The fixed values and record layouts of a patch container.
#pragma once

#include <cstdint>

#include "container/delta_format.h"

// Gives the code that reads and writes containers one set of sizes, flags and field types.
// FileEntryHeader and VersionRecord hold decoded values: the entry reader fills them field by
// field, through LoadU16 and LoadU32 where the width is fixed, so compiler padding in them has no
// effect on the stored layout.
inline constexpr std::uint32_t PatchMagic = 0x3E7F8443;
inline constexpr std::uint32_t AcceptedFormatVersion = 190;
inline constexpr std::uint8_t DirectoryPatchMode = 2;

// The widths of PatchHeader's fields in order: 4 + 4 + 1 + 1 + 64 + 2. The first four put the
// block at offset 10.
inline constexpr int PatchHeaderSize = 76;
inline constexpr int PatchTrailerSize = 8;
inline constexpr int OpaqueBlockOffset = 10;  // in the PatchHeader
inline constexpr int OpaqueBlockSize = 64;

inline constexpr std::uint8_t HeaderFlagCompression = 0x01;
inline constexpr std::uint8_t HeaderFlagRegistry = 0x02;
inline constexpr std::uint16_t EntryFlagWindows = 0x01;
inline constexpr std::uint16_t EntryFlagOptional = 0x02;
inline constexpr std::uint8_t DeltaFlagSumRange = 0x01;
inline constexpr std::uint8_t DeltaFlagLiteralTails = 0x02;

// Also the size of CurrentEntry's slot array, so a larger count must be refused before slots are
// filled.
inline constexpr int MaxVersionCount = 20;
inline constexpr int MaxInfoLength = 1000;

enum EntryKind : std::uint8_t { EndOfEntries = 0, PatchedFileKind = 1, EmbeddedFileKind = 2 };

struct PatchHeader {
    std::uint32_t PatchMagic = 0;
    std::uint32_t FormatVersion = 0;
    std::uint8_t PatchMode = 0;
    std::uint8_t HeaderFlags = 0;
    std::uint8_t OpaqueBlock[OpaqueBlockSize] = {};
    std::uint16_t InfoLength = 0;
};

struct ExclusionWindow {
    std::int32_t windowOffset = 0;
    std::int32_t windowLength = 0;
};

struct FileEntryHeader {
    std::uint32_t NewChecksum = 0;
    std::int32_t NewSize = 0;
    std::uint32_t NewTimestamp = 0;
    std::uint16_t VersionCount = 0;
    std::uint16_t EntryFlags = 0;
};

struct VersionRecord {
    std::uint32_t SourceChecksum = 0;
    std::int32_t SourceSize = 0;
    std::int32_t StreamLengths[DeltaStreamCount] = {};
    std::uint16_t TailReload = 0;
    std::uint8_t DeltaFlags = 0;
    std::uint8_t ChunkSize = 0;
};

// Little-endian field access over raw container bytes.
inline std::uint16_t LoadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
    // Widened before shifting: as a promoted int, a top byte of 0x80 or more would reach the sign
    // bit. Bytes 01 02 00 00 give 513.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
