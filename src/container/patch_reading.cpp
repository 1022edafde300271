// Reading the buffered patch body through one read position and a fixed read-ahead buffer, so that
// the many small fields of the entries cost no system call each.
#include "container/patch_reading.h"

#include <cstring>

#include "console/messages.h"
#include "container/container_format.h"
#include "filesupport/work_files.h"

namespace {

constexpr std::int64_t ReadAheadSize = 1 << 16;
char ReadAhead[ReadAheadSize];
std::int64_t ReadAheadStart = 0;  // body position of ReadAhead[0]
std::int64_t ReadAheadFill = 0;   // valid bytes in ReadAhead
std::int64_t ReadPosition = 0;

// A body held in memory is read there, without the read-ahead.
bool TakeHeldBytes(char* destination, std::int64_t n) {
    if (n <= 0) {
        return true;
    }
    if (ReadPosition < 0 || n > HeldPatchBodySize - ReadPosition) {
        return false;
    }
    std::memcpy(destination, HeldPatchBody + ReadPosition, static_cast<std::size_t>(n));
    ReadPosition += n;
    return true;
}

// Copies up to n bytes at the read position, refilling the buffer as needed; false when the body
// ends or cannot be read first.
bool TakeBytes(char* destination, std::int64_t n) {
    if (HeldPatchBody != nullptr) {
        return TakeHeldBytes(destination, n);
    }
    while (n > 0) {
        const std::int64_t offset = ReadPosition - ReadAheadStart;
        if (offset >= 0 && offset < ReadAheadFill) {
            const std::int64_t take = n < ReadAheadFill - offset ? n : ReadAheadFill - offset;
            std::memcpy(destination, ReadAhead + offset, static_cast<std::size_t>(take));
            destination += take;
            n -= take;
            ReadPosition += take;
            continue;
        }
        if (!SetFilePosition(BufferedPatch, ReadPosition)) {
            return false;
        }
        ReadAheadStart = ReadPosition;
        ReadAheadFill = 0;
        // Large requests go straight to the destination; the read-ahead serves the small ones.
        if (n >= ReadAheadSize) {
            if (!ReadBlock(BufferedPatch, destination, n)) {
                return false;
            }
            ReadPosition += n;
            return true;
        }
        BufferedPatch.AtStart = false;
        const std::int64_t got =
            platform::ReadFromFile(BufferedPatch.Native, ReadAhead, ReadAheadSize);
        if (got <= 0) {
            return false;
        }
        ReadAheadFill = got;
    }
    return true;
}

}  // namespace

char PatchCopyPiece[PatchCopyPieceSize];

void ResetPatchReader() {
    ReadAheadStart = 0;
    ReadAheadFill = 0;
    ReadPosition = 0;
}

void ReadPatch(void* destination, std::int32_t n) {
    if (!BufferedPatch.IsOpen || !TakeBytes(static_cast<char*>(destination), n)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
}

std::string ReadShortString() {
    std::uint8_t length = 0;
    ReadPatch(&length, 1);
    std::string text(length, '\0');
    ReadPatch(text.data(), length);
    return text;
}

std::int32_t ReadPatchLength() {
    std::uint8_t bytes[4];
    ReadPatch(bytes, 4);
    const std::uint32_t value = LoadU32(bytes);
    if (value >= 0x80000000u) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t PatchReadPosition() {
    return ReadPosition;
}

void SetPatchReadPosition(std::int64_t position) {
    ReadPosition = position;
}

bool ExtractIntoFile(std::int32_t n, FileHandle& file) {
    while (n > 0) {
        const std::int32_t k = n < PatchCopyPieceSize ? n : PatchCopyPieceSize;
        ReadPatch(PatchCopyPiece, k);
        if (!WriteBlock(file, PatchCopyPiece, k)) {
            return false;
        }
        n -= k;
    }
    const std::string path = file.Name;
    return OpenForReading(path, file);
}
