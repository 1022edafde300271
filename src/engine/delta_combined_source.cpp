// Copies and old-byte reads over the old version and the output of a delta, through fixed buffers.
#include "engine/delta_combined_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "console/progress.h"
#include "container/delta_format.h"
#include "filesupport/checksum.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"

namespace {

// The output buffer makes every write to OutputFile a large one and keeps the recent output at hand
// for copies from the output side. 1 MiB is large enough for both; the memory goes to the old
// version's cache, which saves whole reads of the old file.
constexpr std::int64_t OutputBufferSize = std::int64_t{1} << 20;

std::uint8_t OutputBuffer[OutputBufferSize];
std::int64_t OutputStart =
    0;  // output position of OutputBuffer[0]; everything before is in the file
std::int64_t OutputFill = 0;
std::int64_t ExpectedOutputSize = 0;  // what the file's progress is measured against

// Output that has left the buffer is read back through a read-only mapping of the file where the
// system has one: the system's cache of the file holds those bytes since they were written, and the
// mapping takes them from there without a read or a copy into ours. The mapping covers the whole
// expected output from the first read back on; only the part already written is ever touched, and
// pages written later show through it as they are written. Where the mapping cannot be made, the
// output is read back through a window of the file. Copies from the output side, and the old bytes
// of the tails and differences after them, come in runs close to one another, which one read of the
// window serves; the bytes written never change, so what the window holds stays valid for the
// whole delta.
platform::MappedFile OutputMapping;
bool OutputMappingTried = false;
constexpr std::int64_t ReadBackSize = std::int64_t{256} << 10;
constexpr std::int64_t ReadBackAlignment = std::int64_t{16} << 10;
std::uint8_t ReadBack[ReadBackSize];
std::int64_t ReadBackStart = 0;
std::int64_t ReadBackFill = 0;

// The old version is read through a cache of blocks in sets of a few slots each, a block's set
// being its number modulo the set count. A delta's copies, tails and differences wander back and
// forth over the old file: a file that fits in the cache is held as its image, every block in a
// slot of its own, and so is read once whatever their order; a larger one keeps in each set the
// blocks used last. A miss just after a cached block is a walk forward, which reads the following
// blocks that are not cached yet in the same read, into the same way of the following sets; any
// other miss reads its block alone, so that scattered short copies read little more than they take.
// Small blocks in many slots: a scattered copy wastes little of the block it reads, while a walk
// forward still reads 1 MiB at a time.
constexpr std::int64_t SourceBlockSize = std::int64_t{16} << 10;
constexpr std::int64_t SourceWays = 4;
constexpr std::int64_t SourceSets = 152;
constexpr std::int64_t SourceSlots = SourceWays * SourceSets;
constexpr std::int64_t SourceReadAhead = 64;
// Way w of set s is slot w * SourceSets + s.
std::uint8_t SourceCache[SourceSlots][SourceBlockSize];
std::int64_t SlotBlock[SourceSlots];  // the block each slot holds, or -1
std::int64_t SlotLastUse[SourceSlots];
std::int64_t SourceUses = 0;

std::int64_t OldSize = 0;

// An old version of MappedSourceMinimum bytes or more is read through a mapping of the file where
// the system has one: its checksum and its decoding then take the bytes from the system's cache of
// the file without a read or a copy into ours. Below that size the mapping's calls cost more than
// the read they save.
constexpr std::int64_t MappedSourceMinimum = std::int64_t{1} << 20;

// The pages of a mapping touched since they were last given back are held by the process; they are
// given back whenever they may pass the mapping's limit, so that the memory stays flat whatever the
// file's size. A touch brings in the whole unit of the file's cache around it: for the old version,
// a block of up to MappedFaultUnit where the file system keeps large ones (counted in 64 KiB units,
// the scattered short copies of one delta held a whole 32 MiB old version), and each piece of the
// output as it was written, a buffer at a time. The old version's limit is the larger: copies from
// it are the longer and the more scattered; the output is read back mostly close to its end.
constexpr std::int64_t MappedPagesHeld = std::int64_t{6} << 20;
// Memory that the run holds elsewhere during the delta (a buffered patch in memory) comes out of
// the old version's share, down to this much, and the output's share is this much then too.
constexpr std::int64_t FewestMappedPagesHeld = std::int64_t{2} << 20;
constexpr std::int64_t MappedFaultUnit = std::int64_t{2} << 20;
constexpr std::int64_t OutputPagesHeld = std::int64_t{3} << 20;
constexpr std::int64_t OutputFaultUnit = OutputBufferSize;
static_assert((MappedFaultUnit & (MappedFaultUnit - 1)) == 0 &&
              (OutputFaultUnit & (OutputFaultUnit - 1)) == 0);
// The units of a mapping that the process holds: at most Limit of them, and when a unit beyond
// them is touched, the one used longest ago is given back, so that copies that return to a few
// places of a large file keep those places.
constexpr int MostHeldUnits = 8;
struct HeldPages {
    const platform::MappedFile* Mapping = nullptr;
    std::int64_t Limit = 0;
    std::int64_t FaultUnit = 0;
    int Room = 0;  // units held at most
    int Count = 0;
    std::int64_t Units[MostHeldUnits] = {};  // where each unit held begins
    std::uint64_t LastUse[MostHeldUnits] = {};
    std::uint64_t Uses = 0;
    std::int64_t LastUnit = -1;  // the unit that the last touch lay in alone, or -1
};
HeldPages OldPages;
HeldPages OutputPages;
std::int64_t OutputPagesLimit = OutputPagesHeld;

ExclusionWindow ChecksumWindow;
std::uint32_t WrittenChecksum = CrcStart;
bool WriteBack = false;

std::int64_t SlotOf(std::int64_t way, std::int64_t block) {
    return way * SourceSets + block % SourceSets;
}

// The slot holding the block, or -1.
std::int64_t CachedSlot(std::int64_t block) {
    for (std::int64_t way = 0; way < SourceWays; ++way) {
        if (SlotBlock[SlotOf(way, block)] == block) {
            return SlotOf(way, block);
        }
    }
    return -1;
}

// The way the block is read into: its own in the image of a file that fits, otherwise the way of
// its set used longest ago.
std::int64_t WayToFill(std::int64_t block) {
    if (OldSize <= SourceSlots * SourceBlockSize) {
        return block / SourceSets;
    }
    std::int64_t oldest = 0;
    for (std::int64_t way = 1; way < SourceWays; ++way) {
        if (SlotLastUse[SlotOf(way, block)] < SlotLastUse[SlotOf(oldest, block)]) {
            oldest = way;
        }
    }
    return oldest;
}

// Reads the block, and on a walk forward the next few that are not cached, into one way of
// consecutive sets; the slot of the block, or -1 when the read fails.
std::int64_t LoadSourceBlocks(std::int64_t block) {
    std::int64_t count = 1;
    const std::int64_t lastBlock = (OldSize - 1) / SourceBlockSize;
    const bool walkingForward = block > 0 && CachedSlot(block - 1) >= 0;
    while (walkingForward && count < SourceReadAhead && block + count <= lastBlock &&
           (block + count) % SourceSets != 0 && CachedSlot(block + count) < 0) {
        ++count;
    }
    const std::int64_t way = WayToFill(block);
    const std::int64_t start = block * SourceBlockSize;
    const std::int64_t length = std::min(count * SourceBlockSize, OldSize - start);
    for (std::int64_t i = 0; i < count; ++i) {
        SlotBlock[SlotOf(way, block + i)] = -1;
    }
    if (!SetFilePosition(OldFile, start) ||
        !ReadBlock(OldFile, SourceCache[SlotOf(way, block)], length)) {
        return -1;
    }
    ++SourceUses;
    for (std::int64_t i = 0; i < count; ++i) {
        SlotBlock[SlotOf(way, block + i)] = block + i;
        SlotLastUse[SlotOf(way, block + i)] = SourceUses;
    }
    return SlotOf(way, block);
}

bool SourceIsMapped() {
    return OldFileMapping.Bytes != nullptr;
}

// Nothing of the mapping is held yet.
void StartHoldingPages(HeldPages& pages, const platform::MappedFile& mapping, std::int64_t limit,
                       std::int64_t faultUnit) {
    pages.Mapping = &mapping;
    pages.Limit = limit;
    pages.FaultUnit = faultUnit;
    pages.Room = static_cast<int>(std::clamp<std::int64_t>(limit / faultUnit, 1, MostHeldUnits));
    pages.Count = 0;
    pages.Uses = 0;
    pages.LastUnit = -1;
}

// The largest block of a file's cache that one touch may bring into the mapping whole; such blocks
// begin at a multiple of their size, so a touch brings in nothing outside the largest block that
// holds it.
constexpr std::int64_t LargestCacheBlock = std::int64_t{2} << 20;

// Gives back the largest cache block that holds the unit, and forgets every unit held in it.
void GiveBackUnit(HeldPages& pages, std::int64_t unit) {
    const std::int64_t block = unit & ~(LargestCacheBlock - 1);
    platform::ReleaseMappedPages(*pages.Mapping, block, LargestCacheBlock);
    for (int i = 0; i < pages.Count;) {
        if ((pages.Units[i] & ~(LargestCacheBlock - 1)) == block) {
            --pages.Count;
            pages.Units[i] = pages.Units[pages.Count];
            pages.LastUse[i] = pages.LastUse[pages.Count];
        } else {
            ++i;
        }
    }
}

// Where the unit stands among those held, or -1.
int HeldSlotOf(const HeldPages& pages, std::int64_t unit) {
    for (int i = 0; i < pages.Count; ++i) {
        if (pages.Units[i] == unit) {
            return i;
        }
    }
    return -1;
}

void TouchUnit(HeldPages& pages, std::int64_t unit) {
    ++pages.Uses;
    const int slot = HeldSlotOf(pages, unit);
    if (slot >= 0) {
        pages.LastUse[slot] = pages.Uses;
        return;
    }
    if (pages.Count == pages.Room) {
        int oldest = 0;
        for (int i = 1; i < pages.Count; ++i) {
            if (pages.LastUse[i] < pages.LastUse[oldest]) {
                oldest = i;
            }
        }
        GiveBackUnit(pages, pages.Units[oldest]);
    }
    pages.Units[pages.Count] = unit;
    pages.LastUse[pages.Count] = pages.Uses;
    ++pages.Count;
}

// The units a range lies in, from Low up to High.
struct UnitSpan {
    std::int64_t Low = 0;
    std::int64_t High = 0;
};

UnitSpan UnitsOf(const HeldPages& pages, std::int64_t position, std::int64_t count) {
    // The units are powers of two: a mask rounds where a division would cost more than the rest of
    // the calls that every copy, tail and difference makes.
    const std::int64_t unitMask = pages.FaultUnit - 1;
    return {position & ~unitMask, (position + count + unitMask) & ~unitMask};
}

// Notes that the mapped range has been touched, giving back the units used longest ago when the
// memory would pass its limit.
void HoldMappedPages(HeldPages& pages, std::int64_t position, std::int64_t count) {
    const UnitSpan span = UnitsOf(pages, position, count);
    // Within the unit touched last nothing changes: the common case of a delta's short copies and
    // tails close together.
    const bool oneUnit = span.High - span.Low == pages.FaultUnit;
    if (oneUnit && span.Low == pages.LastUnit) {
        return;
    }
    for (std::int64_t unit = span.Low; unit < span.High; unit += pages.FaultUnit) {
        TouchUnit(pages, unit);
    }
    pages.LastUnit = oneUnit ? span.Low : -1;
}

// Whether every unit of the range is held.
bool UnitsHeld(const HeldPages& pages, std::int64_t position, std::int64_t count) {
    const UnitSpan span = UnitsOf(pages, position, count);
    for (std::int64_t unit = span.Low; unit < span.High; unit += pages.FaultUnit) {
        if (HeldSlotOf(pages, unit) < 0) {
            return false;
        }
    }
    return true;
}

// The longest piece of the old version read from the file rather than through the mapping, where
// the mapping does not hold it: the short copies and sums of a rebuilt program land all over its
// old version, and each touch of a place not held would bring in a whole block of the file's cache
// and give back another (the 26 MB biome binary: 151 → 135 ms; longer pieces, 128 bytes and up,
// cost more in reads than they save).
constexpr std::int64_t ShortPieceLimit = 64;

// A short piece of the old version outside the units held is read from the file.
bool ReadsShortPiece(std::int64_t position, std::int64_t count) {
    return count <= ShortPieceLimit && !UnitsHeld(OldPages, position, count);
}

// The slot that holds the block, read into the cache when it is not there yet, marked as used
// last; -1 when the read fails.
std::int64_t UseSourceBlock(std::int64_t block) {
    std::int64_t slot = CachedSlot(block);
    if (slot < 0) {
        slot = LoadSourceBlocks(block);
        if (slot < 0) {
            return -1;
        }
    }
    SlotLastUse[slot] = ++SourceUses;
    return slot;
}

// Copies count bytes of the old version at position, which lie inside it, through the mapping or
// the cache.
bool TakeSourceBytes(std::int64_t position, std::int64_t count, std::uint8_t* destination) {
    if (SourceIsMapped() && ReadsShortPiece(position, count)) {
        return SetFilePosition(OldFile, position) && ReadBlock(OldFile, destination, count);
    }
    if (SourceIsMapped()) {
        HoldMappedPages(OldPages, position, count);
        std::memcpy(destination, OldFileMapping.Bytes + position, static_cast<std::size_t>(count));
        return true;
    }
    while (count > 0) {
        const std::int64_t block = position / SourceBlockSize;
        const std::int64_t slot = UseSourceBlock(block);
        if (slot < 0) {
            return false;
        }
        const std::int64_t inBlock = position - block * SourceBlockSize;
        const std::int64_t piece = std::min(count, SourceBlockSize - inBlock);
        std::memcpy(destination, SourceCache[slot] + inBlock, static_cast<std::size_t>(piece));
        position += piece;
        destination += piece;
        count -= piece;
    }
    return true;
}

// Whether the written output up to end is read back through the mapping, which the first read back
// makes.
bool ReadBackIsMapped(std::int64_t end) {
    if (!OutputMappingTried) {
        OutputMappingTried = true;
        if (MapWrittenOutput) {
            platform::MapOpenFileForReading(OutputFile.Native, ExpectedOutputSize, OutputMapping);
        }
        StartHoldingPages(OutputPages, OutputMapping, OutputPagesLimit, OutputFaultUnit);
    }
    return OutputMapping.Bytes != nullptr && end <= OutputMapping.Size;
}

// Copies up to count bytes of the output written to the file, from position on, through the
// mapping or the read-back window; the number copied, 0 when the file cannot be read. A page of the
// mapping that the file cannot supply is such a failed read.
std::int64_t TakeWrittenOutput(std::int64_t position, std::int64_t count,
                               std::uint8_t* destination) {
    if (ReadBackIsMapped(position + count)) {
        HoldMappedPages(OutputPages, position, count);
        std::memcpy(destination, OutputMapping.Bytes + position, static_cast<std::size_t>(count));
        return platform::MappedReadsSucceeded(OutputMapping) ? count : 0;
    }
    if (position < ReadBackStart || position >= ReadBackStart + ReadBackFill) {
        // As much as the read needs, in whole alignment units: a copy of a few bytes reads little
        // more than them and their neighbours, a long one the whole window.
        const std::int64_t start = position - position % ReadBackAlignment;
        const std::int64_t needed = position - start + count + ReadBackAlignment - 1;
        const std::int64_t length =
            std::min({ReadBackSize, OutputStart - start, needed - needed % ReadBackAlignment});
        ReadBackFill = 0;
        if (!SetFilePosition(OutputFile, start) || !ReadBlock(OutputFile, ReadBack, length)) {
            return 0;
        }
        ReadBackStart = start;
        ReadBackFill = length;
    }
    const std::int64_t piece = std::min(count, ReadBackStart + ReadBackFill - position);
    std::memcpy(destination, ReadBack + (position - ReadBackStart),
                static_cast<std::size_t>(piece));
    return piece;
}

// Moves the block in pieces as large as the output buffer allows.
bool CopyFromSource(std::int64_t offset, std::int64_t length) {
    if (length > OldSize - offset) {
        return false;
    }
    while (length > 0) {
        if (OutputFill == OutputBufferSize && !FlushOutput()) {
            return false;
        }
        const std::int64_t piece = std::min(length, OutputBufferSize - OutputFill);
        if (!TakeSourceBytes(offset, piece, OutputBuffer + OutputFill)) {
            return false;
        }
        OutputFill += piece;
        offset += piece;
        length -= piece;
    }
    return true;
}

// Every byte a piece takes already exists, so moving the repeated distance at a time gives the
// bytes of a byte-by-byte forward copy; bytes no longer in the buffer are read back from the file.
bool CopyFromOutput(std::int64_t position, std::int64_t length) {
    const std::int64_t distance = OutputSize() - position;
    if (distance < std::min(length, OutputCopyPiece)) {
        return false;
    }
    while (length > 0) {
        if (OutputFill == OutputBufferSize && !FlushOutput()) {
            return false;
        }
        std::uint8_t* destination = OutputBuffer + OutputFill;
        std::int64_t piece = std::min({length, distance, OutputBufferSize - OutputFill});
        if (position >= OutputStart) {
            std::memcpy(destination, OutputBuffer + (position - OutputStart),
                        static_cast<std::size_t>(piece));
        } else {
            piece =
                TakeWrittenOutput(position, std::min(piece, OutputStart - position), destination);
            if (piece == 0) {
                return false;
            }
        }
        OutputFill += piece;
        position += piece;
        length -= piece;
    }
    return true;
}

}  // namespace

bool MapLargeOldVersions = true;
bool MapWrittenOutput = true;

void StartCombinedSource(std::int64_t oldSize, std::int64_t outputSize,
                         const ExclusionWindow& checksumWindow, bool writeBack,
                         std::int64_t memoryElsewhere) {
    OldSize = oldSize;
    ExpectedOutputSize = outputSize;
    // A negative offset or length leaves nothing out, as in a file's checksum.
    ChecksumWindow = checksumWindow;
    if (ChecksumWindow.windowOffset < 0 || ChecksumWindow.windowLength < 0) {
        ChecksumWindow.windowLength = 0;
    }
    WrittenChecksum = CrcStart;
    WriteBack = writeBack;
    OutputStart = 0;
    OutputFill = 0;
    ReadBackStart = 0;
    ReadBackFill = 0;
    platform::UnmapFile(OutputMapping);
    OutputMappingTried = false;
    std::fill(std::begin(SlotBlock), std::end(SlotBlock), -1);
    std::fill(std::begin(SlotLastUse), std::end(SlotLastUse), 0);
    SourceUses = 0;
    // Where the mapping cannot be made, the cache serves as it does for a smaller file.
    platform::UnmapFile(OldFileMapping);
    if (MapLargeOldVersions && oldSize >= MappedSourceMinimum) {
        platform::MapOpenFileForReading(OldFile.Native, oldSize, OldFileMapping);
    }
    StartHoldingPages(OldPages, OldFileMapping,
                      std::max(FewestMappedPagesHeld, MappedPagesHeld - memoryElsewhere),
                      MappedFaultUnit);
    OutputPagesLimit = memoryElsewhere > 0 ? FewestMappedPagesHeld : OutputPagesHeld;
}

bool SourceLeavesRoomFor(std::int64_t memoryElsewhere) {
    return memoryElsewhere == 0 || SourceIsMapped() ||
           std::min(OldSize, SourceSlots * SourceBlockSize) + memoryElsewhere <= MappedPagesHeld;
}

void EndCombinedSource() {
    platform::UnmapFile(OutputMapping);
}

std::int64_t OutputSize() {
    return OutputStart + OutputFill;
}

bool CopyBlock(std::int64_t offset, std::int64_t length) {
    if (offset < 0) {
        return false;
    }
    return offset < OldSize ? CopyFromSource(offset, length)
                            : CopyFromOutput(offset - OldSize, length);
}

const std::uint8_t* SourceBytesAt(std::int64_t position, std::int64_t count,
                                  std::uint8_t* scratch) {
    if (count <= 0) {
        return scratch;
    }
    if (position < 0 || count > OldSize - position) {
        return nullptr;
    }
    if (SourceIsMapped() && ReadsShortPiece(position, count)) {
        return SetFilePosition(OldFile, position) && ReadBlock(OldFile, scratch, count) ? scratch
                                                                                        : nullptr;
    }
    if (SourceIsMapped()) {
        HoldMappedPages(OldPages, position, count);
        return OldFileMapping.Bytes + position;
    }
    const std::int64_t block = position / SourceBlockSize;
    const std::int64_t inBlock = position - block * SourceBlockSize;
    if (count <= SourceBlockSize - inBlock) {
        const std::int64_t slot = UseSourceBlock(block);
        return slot < 0 ? nullptr : SourceCache[slot] + inBlock;
    }
    return TakeSourceBytes(position, count, scratch) ? scratch : nullptr;
}

const std::uint8_t* OutputBytesAt(std::int64_t position, std::int64_t count,
                                  std::uint8_t* scratch) {
    if (count <= 0) {
        return scratch;
    }
    if (position < 0 || count > OutputSize() - position) {
        return nullptr;
    }
    if (position >= OutputStart) {
        return OutputBuffer + (position - OutputStart);
    }
    std::uint8_t* destination = scratch;
    while (count > 0 && position < OutputStart) {
        const std::int64_t piece =
            TakeWrittenOutput(position, std::min(count, OutputStart - position), destination);
        if (piece == 0) {
            return nullptr;
        }
        position += piece;
        destination += piece;
        count -= piece;
    }
    if (count > 0) {
        std::memcpy(destination, OutputBuffer + (position - OutputStart),
                    static_cast<std::size_t>(count));
    }
    return scratch;
}

bool AppendOutput(const std::uint8_t* bytes, std::int64_t count) {
    while (count > 0) {
        if (OutputFill == OutputBufferSize && !FlushOutput()) {
            return false;
        }
        const std::int64_t piece = std::min(count, OutputBufferSize - OutputFill);
        std::memcpy(OutputBuffer + OutputFill, bytes, static_cast<std::size_t>(piece));
        OutputFill += piece;
        bytes += piece;
        count -= piece;
    }
    return true;
}

bool AppendSum(const std::uint8_t* differences, const std::uint8_t* old, std::int64_t count) {
    // Old bytes in the output buffer lie before its end, so the sums written there never overwrite
    // one still to be read. Where the buffer has no room, they are summed aside first: writing the
    // buffer out makes room by reusing it.
    if (count > OutputBufferSize - OutputFill) {
        std::uint8_t sums[LongestSum];
        for (std::int64_t i = 0; i < count; ++i) {
            sums[i] = static_cast<std::uint8_t>(differences[i] + old[i]);
        }
        return AppendOutput(sums, count);
    }
    std::uint8_t* sums = OutputBuffer + OutputFill;
    for (std::int64_t i = 0; i < count; ++i) {
        sums[i] = static_cast<std::uint8_t>(differences[i] + old[i]);
    }
    OutputFill += count;
    return true;
}

const std::uint8_t* LoadWholeSource() {
    if (OldSize == 0 || OldSize > SourceSlots * SourceBlockSize || SourceIsMapped()) {
        return nullptr;
    }
    const std::int64_t blocks = (OldSize + SourceBlockSize - 1) / SourceBlockSize;
    if (!SetFilePosition(OldFile, 0) || !ReadBlock(OldFile, SourceCache[0], OldSize)) {
        return nullptr;
    }
    // The image of the file: block b in way b / SourceSets of set b % SourceSets, slot b.
    for (std::int64_t block = 0; block < blocks; ++block) {
        SlotBlock[block] = block;
    }
    return SourceCache[0];
}

std::uint32_t SourceChecksum(const ExclusionWindow& window) {
    ExclusionWindow left = window;
    if (left.windowOffset < 0 || left.windowLength < 0) {
        left.windowLength = 0;
    }
    std::uint32_t crc = CrcStart;
    if (SourceIsMapped()) {
        // The front of the file stays held for the decoding, which starts there, so that its pages
        // are not brought in twice; the rest is given back a unit at a time as it is summed, and
        // the pages held never pass the mapping's limit.
        const std::int64_t front =
            std::clamp<std::int64_t>(OldPages.Limit - MappedFaultUnit, 0, OldSize);
        for (std::int64_t start = 0; start < OldSize; start += MappedFaultUnit) {
            const std::int64_t length = std::min(MappedFaultUnit, OldSize - start);
            crc = CrcUpdateOutsideWindow(OldFileMapping.Bytes + start, start, length,
                                         left.windowOffset, left.windowLength, crc);
            if (start >= front) {
                platform::ReleaseMappedPages(OldFileMapping, start, length);
            }
        }
        if (front > 0) {
            HoldMappedPages(OldPages, 0, front);
        }
        return crc;
    }
    for (std::int64_t start = 0; start < OldSize; start += SourceBlockSize) {
        const std::int64_t block = start / SourceBlockSize;
        std::int64_t slot = CachedSlot(block);
        if (slot < 0 && (slot = LoadSourceBlocks(block)) < 0) {
            return crc;
        }
        SlotLastUse[slot] = ++SourceUses;
        crc = CrcUpdateOutsideWindow(SourceCache[slot], start,
                                     std::min(SourceBlockSize, OldSize - start), left.windowOffset,
                                     left.windowLength, crc);
    }
    return crc;
}

bool SourceReadsSucceeded() {
    return !SourceIsMapped() || platform::MappedReadsSucceeded(OldFileMapping);
}

std::uint32_t OutputChecksum() {
    return WrittenChecksum;
}

bool FlushOutput() {
    if (OutputFill == 0) {
        return true;
    }
    if (!SetFilePosition(OutputFile, OutputStart) ||
        !WriteBlock(OutputFile, OutputBuffer, OutputFill)) {
        return false;
    }
    if (WriteBack) {
        platform::StartWriteBack(OutputFile.Native, OutputStart, OutputFill);
        // With a flush under way from each full buffer on, the flush before the file is installed
        // waits only for the last piece; a file smaller than the buffer just waits for that one.
        if (OutputFill == OutputBufferSize) {
            platform::StartFlush(OutputFile.Native, OutputStart + OutputFill);
        }
    }
    WrittenChecksum =
        CrcUpdateOutsideWindow(OutputBuffer, OutputStart, OutputFill, ChecksumWindow.windowOffset,
                               ChecksumWindow.windowLength, WrittenChecksum);
    OutputStart += OutputFill;
    OutputFill = 0;
    // A single copy can fill the buffer many times over: the progress moves on with every piece.
    ReportFileProgress(OutputStart, ExpectedOutputSize);
    return true;
}
