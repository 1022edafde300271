// The integrity record: what the project's own patch maker writes into the header's OpaqueBlock so
// that the applier can tell a damaged container from a whole one before it shows or changes
// anything. The record is the whole 64-byte block:
//
//   block offset 0, 8 bytes   IntegrityTag
//   block offset 8, 1 byte    record version, IntegrityRecordVersion
//   block offset 9, 4 bytes   u32 ContainerChecksum
//   block offset 13, 51 bytes zero
//
// ContainerChecksum is the file checksum's CRC register (reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF, no final inversion) fed with every byte of the container in file order, from the
// first byte of the PatchHeader to the last byte of the PatchTrailer, with the 64 bytes of the
// block left out: the container's FileChecksum with the block as its exclusion window.
//
// Why this checksum: a CRC-32 detects every burst of 32 bits or fewer, so every change confined to
// four neighbouring bytes (one changed byte above all), and any other accidental change but for one
// chance in 2^32; the program already has a kernel for it that runs at many GB/s, so checking costs
// nothing beside the copy of the body; and a self-applying executable takes on no dependency. It
// stops damage, not forgery: anyone can recompute an unkeyed checksum after changing a container.
#pragma once

#include <cstdint>

#include "container/container_format.h"

inline constexpr std::uint8_t IntegrityTag[8] = {'M', 'n', 'd', 'x', 'S', 'u', 'm', 0x1A};
inline constexpr std::uint8_t IntegrityRecordVersion = 1;
inline constexpr int IntegrityVersionOffset = 8;
inline constexpr int IntegrityChecksumOffset = 9;
// The block as the exclusion window of ContainerChecksum, in container positions.
inline constexpr ExclusionWindow IntegrityRecordWindow = {OpaqueBlockOffset, OpaqueBlockSize};

// True when the block starts with the tag: the container is ours and carries a record.
bool HoldsIntegrityRecord(const std::uint8_t* block);
// Fills the block with a record of the current version holding the checksum.
void WriteIntegrityRecord(std::uint8_t* block, std::uint32_t containerChecksum);
// For a block that holds the tag: true when the record has the current version and holds the
// checksum. A version this program does not know is refused like a wrong checksum: the tag says the
// container must be checked, and an unknown record cannot be.
bool IntegrityRecordMatches(const std::uint8_t* block, std::uint32_t containerChecksum);

// ContainerChecksum in pieces: started with the 76 header bytes (the block is left out), then fed
// with the body's bytes in order.
std::uint32_t StartContainerChecksum(const std::uint8_t* headerBytes);
