// The address space a delta copies from, the CombinedSource: the bytes of the old version
// (OldFile), then the output written so far (OutputFile). The output collects in one large fixed
// buffer and is written out in big pieces; bytes still in the buffer serve reads from the output
// side without touching the file, and older ones are read back through a mapping of the file where
// the system has one, and otherwise through a fixed window of the file.
// The old version is read through a mapping of the file where the system has one, and otherwise,
// as a small one always is, through a fixed cache of large blocks.
#pragma once

#include <cstdint>

#include "container/container_format.h"

// Whether an old version of 1 MiB or more is read through a mapping; off, it is read through the
// cache, as where the system has no mapping (tests compare the two).
extern bool MapLargeOldVersions;
// Whether the output is read back through a mapping; off, through the window, as where the system
// has no mapping.
extern bool MapWrittenOutput;

// Begins a delta over the open OldFile of oldSize bytes and the newly created, empty OutputFile,
// which the delta fills to outputSize bytes; every piece written out reports the file's progress.
// The output's checksum, with checksumWindow left out, is taken as it is written; with writeBack
// the disk starts writing each piece at once, so that the flush of a new file overlaps its
// decoding. The memoryElsewhere bytes that the run holds meanwhile come out of what the old
// version's mapping may hold.
void StartCombinedSource(std::int64_t oldSize, std::int64_t outputSize,
                         const ExclusionWindow& checksumWindow, bool writeBack,
                         std::int64_t memoryElsewhere = 0);

// Whether memoryElsewhere bytes held during the delta leave the old version the memory it needs:
// always when it is mapped; read through the cache, when the part of the cache that it fills and
// they fit in what a mapping could hold.
bool SourceLeavesRoomFor(std::int64_t memoryElsewhere);

// Gives back the mapping through which the output was read back, once it is complete; the next
// StartCombinedSource would too.
void EndCombinedSource();

// Reads the whole old version into the cache when it fits there and is not mapped, so that its
// checksum and the decoding read it once; nullptr when it does not fit, is mapped or cannot be
// read.
const std::uint8_t* LoadWholeSource();

// The old version's checksum with the window left out, as a file's checksum leaves it out, read in
// order through the cache: the blocks read last stay there, so that the decoding of a version a
// little larger than the cache reads little of it again. A read that fails ends the checksum,
// which is then that of the bytes before it.
std::uint32_t SourceChecksum(const ExclusionWindow& window);

// False when a part of the old version read through the mapping could not be read: what was taken
// from it since the start is not the file's. A read through the cache that fails says so itself.
bool SourceReadsSucceeded();

// The checksum of what has been written to OutputFile, as the window left it.
std::uint32_t OutputChecksum();

std::int64_t OutputSize();

// Appends length bytes of the CombinedSource from offset on. A block that starts in the old version
// must lie in it entirely. A block that starts in the output behaves as if moved in pieces of 1000
// bytes, each read only once all its bytes exist: with S the output size and p the block's place in
// the output, it succeeds exactly when S - p >= min(length, 1000), and then repeats the last S - p
// bytes. False when the block cannot be produced or the output cannot be written.
bool CopyBlock(std::int64_t offset, std::int64_t length);

// The count (at most 509) bytes of the old version at position, where they are held (the mapping,
// or a block of the cache that holds them all), or else copied into scratch; nullptr when they lie
// outside the old version or cannot be read. What it points to stays valid until the next call
// that reads or writes the CombinedSource.
const std::uint8_t* SourceBytesAt(std::int64_t position, std::int64_t count, std::uint8_t* scratch);

// The count bytes of the output at position, in the output buffer where they are still there, or
// else read back into scratch; nullptr unless all of them have been written. Valid as
// SourceBytesAt's.
const std::uint8_t* OutputBytesAt(std::int64_t position, std::int64_t count, std::uint8_t* scratch);

// False when the output cannot be written.
bool AppendOutput(const std::uint8_t* bytes, std::int64_t count);

// The longest run of sums that AppendSum takes at once: an insert piece, which is shorter than two
// of the largest chunks.
inline constexpr std::int64_t LongestSum = 2 * std::int64_t{UINT8_MAX} - 1;

// Appends the count (at most LongestSum) sums, modulo 256, of differences[i] and old[i], where old
// is what SourceBytesAt or OutputBytesAt gave. False when the output cannot be written.
bool AppendSum(const std::uint8_t* differences, const std::uint8_t* old, std::int64_t count);

// Writes what the buffer holds to OutputFile; false when the write fails.
bool FlushOutput();
