// The integrity record: what the project's own patch maker writes into the header's OpaqueBlock so
// that the applier can tell a damaged container from a whole one before it shows or changes
// anything, and, from version 2 on, how the body is stored. The record is the whole 64-byte block.
//
// Version 1:
//   block offset 0, 8 bytes   IntegrityTag
//   block offset 8, 1 byte    record version, 1
//   block offset 9, 4 bytes   u32 ContainerChecksum
//   block offset 13, 51 bytes zero
//
// Version 2, the same first 13 bytes, then:
//   block offset 13, 1 byte   body method: BodyStoredAsIs, or BodyZstdFrame (the bytes between the
//                             PatchHeader and the PatchTrailer are one zstd frame, and HeaderFlags
//                             bit 0 is set)
//   block offset 14, 1 byte   the frame's window log for BodyZstdFrame, 0 otherwise
//   block offset 15, 4 bytes  u32 the body's length as it is read, decompressed, trailer left out
//   block offset 19, 4 bytes  u32 the length of the extension area: bytes in front of the
//                             PatchHeader that the record claims
//   block offset 23, 41 bytes zero
//
// ContainerChecksum is the file checksum's CRC register (reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF, no final inversion) fed with the extension area, then every byte of the container in
// file order, from the first byte of the PatchHeader to the last byte of the PatchTrailer, with the
// 64 bytes of the block left out and the body as stored (compressed or not). Without an extension
// area that is the container's FileChecksum with the block as its exclusion window.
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
inline constexpr std::uint8_t PlainIntegrityRecordVersion = 1;
inline constexpr std::uint8_t StorageIntegrityRecordVersion = 2;

enum BodyMethod : std::uint8_t { BodyStoredAsIs = 0, BodyZstdFrame = 1 };

// The largest window an applier decompresses with: 128 MiB. A frame that asks for more is refused,
// so that no patch can make the applier reserve more memory than that.
inline constexpr int LargestAcceptedWindowLog = 27;
// The smallest window log a zstd frame can have.
inline constexpr int SmallestWindowLog = 10;

// The block as the exclusion window of ContainerChecksum, in container positions.
inline constexpr ExclusionWindow IntegrityRecordWindow = {OpaqueBlockOffset, OpaqueBlockSize};

struct IntegrityRecord {
    std::uint8_t Version = PlainIntegrityRecordVersion;
    std::uint32_t ContainerChecksum = 0;
    // Version 2 only; a version-1 record stands for a body stored as it is.
    BodyMethod Method = BodyStoredAsIs;
    std::uint8_t WindowLog = 0;
    std::uint32_t BodyLength = 0;
    std::uint32_t ExtensionLength = 0;
};

// True when the block starts with the tag: the container is ours and carries a record.
bool HoldsIntegrityRecord(const std::uint8_t* block);
// Fills the block with the record, laid out for its version.
void WriteIntegrityRecord(std::uint8_t* block, const IntegrityRecord& record);
// For a block that holds the tag: true, with the record's fields, when the record is one this
// program can check: version 1 (as it always was read), or version 2 with a known method, a window
// the applier accepts, an extension area of at most LargestManifestLength bytes and its unused
// bytes zero. An unknown record is refused
// like a wrong checksum: the tag says the container must be checked, and an unknown record cannot
// be.
bool ReadIntegrityRecord(const std::uint8_t* block, IntegrityRecord& record);

// ContainerChecksum in pieces: started with the extension area (none when its length is 0) and the
// 76 header bytes (the block is left out), then fed with the body's bytes as stored, in order.
std::uint32_t StartContainerChecksum(const std::uint8_t* extensionArea,
                                     std::int64_t extensionLength, const std::uint8_t* headerBytes);
