// Copies and old-byte reads over the old version and the output of a delta, through fixed buffers.
#include "engine/delta_combined_source.h"

#include <algorithm>
#include <cstring>

#include "container/delta_format.h"
#include "filesupport/work_files.h"

namespace {

// The output buffer makes every write to OutputFile a large one and keeps the recent output at hand
// for copies from the output side.
constexpr std::int64_t OutputBufferSize = std::int64_t{4} << 20;
// Serves tails, differences and short copies from the old version, which tend to lie close
// together; small, so that a short copy from far away does not read much more than it needs.
constexpr std::int64_t SourceCacheSize = std::int64_t{16} << 10;

std::uint8_t OutputBuffer[OutputBufferSize];
std::int64_t OutputStart =
    0;  // output position of OutputBuffer[0]; everything before is in the file
std::int64_t OutputFill = 0;

std::uint8_t SourceCache[SourceCacheSize];
std::int64_t SourceCacheStart = 0;
std::int64_t SourceCacheFill = 0;

std::int64_t OldSize = 0;

bool FillSourceCache(std::int64_t position) {
    SourceCacheFill = 0;
    const std::int64_t piece = std::min(SourceCacheSize, OldSize - position);
    if (!SetFilePosition(OldFile, position) || !ReadBlock(OldFile, SourceCache, piece)) {
        return false;
    }
    SourceCacheStart = position;
    SourceCacheFill = piece;
    return true;
}

bool InSourceCache(std::int64_t position) {
    return position >= SourceCacheStart && position < SourceCacheStart + SourceCacheFill;
}

// Moves the block in pieces as large as the output buffer allows: from the cache when it holds the
// bytes, through the cache when the piece is short, otherwise straight into the output buffer.
bool CopyFromSource(std::int64_t offset, std::int64_t length) {
    if (length > OldSize - offset) {
        return false;
    }
    while (length > 0) {
        if (OutputFill == OutputBufferSize && !FlushOutput()) {
            return false;
        }
        std::uint8_t* destination = OutputBuffer + OutputFill;
        std::int64_t piece = std::min(length, OutputBufferSize - OutputFill);
        if (InSourceCache(offset)) {
            piece = std::min(piece, SourceCacheStart + SourceCacheFill - offset);
            std::memcpy(destination, SourceCache + (offset - SourceCacheStart),
                        static_cast<std::size_t>(piece));
        } else if (piece < SourceCacheSize) {
            if (!FillSourceCache(offset)) {
                return false;
            }
            continue;
        } else if (!SetFilePosition(OldFile, offset) || !ReadBlock(OldFile, destination, piece)) {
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

void StartCombinedSource(std::int64_t oldSize) {
    OldSize = oldSize;
    OutputStart = 0;
    OutputFill = 0;
    SourceCacheStart = 0;
    SourceCacheFill = 0;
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
    if (!InSourceCache(position) || position + count > SourceCacheStart + SourceCacheFill) {
        if (!FillSourceCache(position)) {
            return false;
        }
    }
    std::memcpy(destination, SourceCache + (position - SourceCacheStart),
                static_cast<std::size_t>(count));
    return true;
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

bool FlushOutput() {
    if (OutputFill == 0) {
        return true;
    }
    if (!SetFilePosition(OutputFile, OutputStart) ||
        !WriteBlock(OutputFile, OutputBuffer, OutputFill)) {
        return false;
    }
    OutputStart += OutputFill;
    OutputFill = 0;
    return true;
}
