// Copies and old-byte reads over the old version and the output of a delta, through fixed buffers.
#include "engine/delta_combined_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "container/delta_format.h"
#include "engine/checksum.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"

namespace {

// The output buffer makes every write to OutputFile a large one and keeps the recent output at hand
// for copies from the output side.
constexpr std::int64_t OutputBufferSize = std::int64_t{4} << 20;

std::uint8_t OutputBuffer[OutputBufferSize];
std::int64_t OutputStart =
    0;  // output position of OutputBuffer[0]; everything before is in the file
std::int64_t OutputFill = 0;

// The old version is read through a cache of blocks, each block of the file having one slot (the
// block number modulo the slot count): a delta's copies, tails and differences wander back and
// forth over the old file, and a file up to the cache's size is read once whatever their order. A
// miss just after a cached block is a walk forward, which reads the following blocks that are not
// cached yet in the same read; any other miss reads its block alone, so that scattered short copies
// read little more than they take. Small blocks in many slots: a scattered copy wastes little of
// the block it reads and collides with fewer others in its slot, while a walk forward still reads
// 1 MiB at a time.
constexpr std::int64_t SourceBlockSize = std::int64_t{16} << 10;
constexpr std::int64_t SourceSlots = 256;
constexpr std::int64_t SourceReadAhead = 64;
std::uint8_t SourceCache[SourceSlots][SourceBlockSize];
std::int64_t SlotBlock[SourceSlots];  // the block each slot holds, or -1

std::int64_t OldSize = 0;

ExclusionWindow ChecksumWindow;
std::uint32_t WrittenChecksum = CrcStart;
bool WriteBack = false;

bool BlockIsCached(std::int64_t block) {
    return SlotBlock[block % SourceSlots] == block;
}

// Reads the block, and on a walk forward the next few that are not cached, into consecutive slots.
bool LoadSourceBlocks(std::int64_t block) {
    std::int64_t count = 1;
    const std::int64_t lastBlock = (OldSize - 1) / SourceBlockSize;
    const bool walkingForward = block > 0 && BlockIsCached(block - 1);
    while (walkingForward && count < SourceReadAhead && block + count <= lastBlock &&
           (block + count) % SourceSlots != 0 && !BlockIsCached(block + count)) {
        ++count;
    }
    const std::int64_t start = block * SourceBlockSize;
    const std::int64_t length = std::min(count * SourceBlockSize, OldSize - start);
    for (std::int64_t i = 0; i < count; ++i) {
        SlotBlock[(block + i) % SourceSlots] = -1;
    }
    if (!SetFilePosition(OldFile, start) ||
        !ReadBlock(OldFile, SourceCache[block % SourceSlots], length)) {
        return false;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        SlotBlock[(block + i) % SourceSlots] = block + i;
    }
    return true;
}

// Copies count bytes of the old version at position, which lie inside it, through the cache.
bool TakeSourceBytes(std::int64_t position, std::int64_t count, std::uint8_t* destination) {
    while (count > 0) {
        const std::int64_t block = position / SourceBlockSize;
        if (!BlockIsCached(block) && !LoadSourceBlocks(block)) {
            return false;
        }
        const std::int64_t inBlock = position - block * SourceBlockSize;
        const std::int64_t piece = std::min(count, SourceBlockSize - inBlock);
        std::memcpy(destination, SourceCache[block % SourceSlots] + inBlock,
                    static_cast<std::size_t>(piece));
        position += piece;
        destination += piece;
        count -= piece;
    }
    return true;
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
            piece = std::min(piece, OutputStart - position);
            if (!SetFilePosition(OutputFile, position) ||
                !ReadBlock(OutputFile, destination, piece)) {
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

void StartCombinedSource(std::int64_t oldSize, const ExclusionWindow& checksumWindow,
                         bool writeBack) {
    OldSize = oldSize;
    // A negative offset or length leaves nothing out, as in a file's checksum.
    ChecksumWindow = checksumWindow;
    if (ChecksumWindow.windowOffset < 0 || ChecksumWindow.windowLength < 0) {
        ChecksumWindow.windowLength = 0;
    }
    WrittenChecksum = CrcStart;
    WriteBack = writeBack;
    OutputStart = 0;
    OutputFill = 0;
    std::fill(std::begin(SlotBlock), std::end(SlotBlock), -1);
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

bool ReadSourceBytes(std::int64_t position, std::int64_t count, std::uint8_t* destination) {
    if (count <= 0) {
        return true;
    }
    if (position < 0 || count > OldSize - position) {
        return false;
    }
    return TakeSourceBytes(position, count, destination);
}

bool ReadOutputBytes(std::int64_t position, std::int64_t count, std::uint8_t* destination) {
    if (count <= 0) {
        return true;
    }
    if (position < 0 || count > OutputSize() - position) {
        return false;
    }
    if (position < OutputStart) {
        const std::int64_t inFile = std::min(count, OutputStart - position);
        if (!SetFilePosition(OutputFile, position) || !ReadBlock(OutputFile, destination, inFile)) {
            return false;
        }
        position += inFile;
        destination += inFile;
        count -= inFile;
    }
    if (count > 0) {
        std::memcpy(destination, OutputBuffer + (position - OutputStart),
                    static_cast<std::size_t>(count));
    }
    return true;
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

const std::uint8_t* LoadWholeSource() {
    if (OldSize == 0 || OldSize > SourceSlots * SourceBlockSize) {
        return nullptr;
    }
    const std::int64_t blocks = (OldSize + SourceBlockSize - 1) / SourceBlockSize;
    if (!SetFilePosition(OldFile, 0) || !ReadBlock(OldFile, SourceCache[0], OldSize)) {
        return nullptr;
    }
    for (std::int64_t block = 0; block < blocks; ++block) {
        SlotBlock[block] = block;
    }
    return SourceCache[0];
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
        platform::StartWriteBack(OutputFile.native, OutputStart, OutputFill);
    }
    WrittenChecksum =
        CrcUpdateOutsideWindow(OutputBuffer, OutputStart, OutputFill, ChecksumWindow.windowOffset,
                               ChecksumWindow.windowLength, WrittenChecksum);
    OutputStart += OutputFill;
    OutputFill = 0;
    return true;
}
