// The 32-bit identity of a file's contents: CRC-32 with the reflected polynomial 0xEDB88320, start
// value 0xFFFFFFFF and no final inversion, optionally leaving one byte range out.
#pragma once

#include <cstdint>

#include "filesupport/file_handle.h"

extern const std::uint32_t CrcTable[256];
// The register before the first byte.
inline constexpr std::uint32_t CrcStart = 0xFFFFFFFF;

std::uint32_t CrcUpdateByte(std::uint8_t byte, std::uint32_t crc);
// Feeds the bytes in ascending order; a length of 0 or below leaves the register as it is.
std::uint32_t CrcUpdate(const void* buffer, std::int64_t length, std::uint32_t crc);
// Feeds a piece of a file that starts at the file position `position`, leaving out the bytes that
// lie in the window (nothing left out when windowLength is 0): pieces fed in order give the
// file's checksum.
std::uint32_t CrcUpdateOutsideWindow(const void* piece, std::int64_t position, std::int64_t length,
                                     std::int32_t windowOffset, std::int32_t windowLength,
                                     std::uint32_t crc);
// The checksum of size bytes held in memory, the window left out as FileChecksum leaves it out.
std::uint32_t BufferChecksum(const void* bytes, std::int64_t size, std::int32_t windowOffset,
                             std::int32_t windowLength);
// Feeds bytes start up to, not including, end of the file; nothing when end is not above start.
std::uint32_t RangeChecksum(FileHandle& file, std::int64_t start, std::int64_t end,
                            std::uint32_t crc);
// The checksum of the whole file with the window left out (nothing left out when windowLength is
// 0). Moves the file position; reads sequentially through one fixed buffer.
std::uint32_t FileChecksum(FileHandle& file, std::int32_t windowOffset, std::int32_t windowLength);
// The checksum of the whole file, read from its start; false when the file cannot be read to its
// end, so that a file that cannot be read is never taken for one whose bytes differ.
bool ReadWholeFileChecksum(FileHandle& file, std::uint32_t& checksum);
