// Body decompression with libzstd's streaming decoder: the stored bytes go in as the copy reads
// them, and what they give goes out through one fixed buffer, counted against the record's length
// before it is written.
// The frame header's reading is part of zstd's advanced interface, which Debian's library exports.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "container/body_decompression.h"
#include "platform/platform.h"

const bool BodyDecompressionBuilt = true;

namespace {

// The decoder of the frame being copied. A run that ended inside a frame (the fuzz build goes on
// after a fatal end) left its decoder here, and the next start gives it back.
ZSTD_DCtx* Decoder = nullptr;
std::int64_t DeclaredLength = 0;
std::uint64_t DeclaredWindow = 0;
std::int64_t LengthWritten = 0;
bool HeaderChecked = false;
bool FrameComplete = false;
// The memory the frame is decompressed into, when it is held there; the decompressor then writes
// straight into it, and looks back into it in place of a window.
ZSTD_outBuffer HeldOutput = {nullptr, 0, 0};

// One block of zstd's output at most per call.
constexpr std::size_t DecodedPieceSize = ZSTD_BLOCKSIZE_MAX;
char DecodedPiece[DecodedPieceSize];

// The decoder's window, which it fills once from end to end, is its one large allocation: it comes
// from large memory, so that filling it costs a few page faults in place of one for every 4 KiB.
// Every allocation carries its size in front of it, so that the release knows where it came from.
constexpr std::size_t LargeAllocation = std::size_t{1} << 20;
constexpr std::size_t SizeField = 64;  // keeps the decoder's memory aligned as malloc's is

void* AllocateForDecoder(void*, std::size_t size) {
    const std::size_t total = size + SizeField;
    void* memory = size >= LargeAllocation
                       ? platform::ReserveLargeMemory(static_cast<std::int64_t>(total))
                       : std::malloc(total);
    if (memory == nullptr) {
        return nullptr;
    }
    std::memcpy(memory, &total, sizeof total);
    return static_cast<char*>(memory) + SizeField;
}

void ReleaseForDecoder(void*, void* address) {
    if (address == nullptr) {
        return;
    }
    void* memory = static_cast<char*>(address) - SizeField;
    std::size_t total = 0;
    std::memcpy(&total, memory, sizeof total);
    if (total - SizeField >= LargeAllocation) {
        platform::ReleaseLargeMemory(memory, static_cast<std::int64_t>(total));
    } else {
        std::free(memory);
    }
}

void ReleaseDecoder() {
    ZSTD_freeDCtx(Decoder);
    Decoder = nullptr;
    HeldOutput = {nullptr, 0, 0};
}

[[noreturn]] void RefuseFrame() {
    ReleaseDecoder();
    FatalMessage(MessageId::PatchCorrupted);
}

// The frame's header, at the start of the first piece, must name the record's length and no larger
// window than the record's: a frame small enough to be decoded in one call would not be held to
// the window otherwise, and a frame that names another length is refused before it is decoded.
void CheckFrameHeader(const char* stored, std::int64_t count) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, stored, static_cast<std::size_t>(count)) != 0 ||
        header.frameType != ZSTD_frame || header.windowSize > DeclaredWindow ||
        header.frameContentSize != static_cast<unsigned long long>(DeclaredLength)) {
        RefuseFrame();
    }
    HeaderChecked = true;
}

void WriteDecoded(std::size_t count, FileHandle& file) {
    if (static_cast<std::int64_t>(count) > DeclaredLength - LengthWritten) {
        RefuseFrame();
    }
    if (!WriteBlock(file, DecodedPiece, static_cast<std::int64_t>(count))) {
        ReleaseDecoder();
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    LengthWritten += static_cast<std::int64_t>(count);
}

// The held memory is as long as the record's length: the decompressor cannot write past it, and a
// frame that would give more fails there. A call that takes no input and gives no output can only
// come from such a frame.
void DecompressIntoHeld(ZSTD_inBuffer& input) {
    while (input.pos < input.size) {
        if (FrameComplete) {
            RefuseFrame();
        }
        const std::size_t taken = input.pos;
        const std::size_t given = HeldOutput.pos;
        const std::size_t result = ZSTD_decompressStream(Decoder, &HeldOutput, &input);
        if (ZSTD_isError(result) || (input.pos == taken && HeldOutput.pos == given)) {
            RefuseFrame();
        }
        LengthWritten = static_cast<std::int64_t>(HeldOutput.pos);
        FrameComplete = result == 0;
    }
}

}  // namespace

void StartBodyDecompression(const IntegrityRecord& record, std::uint8_t* held) {
    ReleaseDecoder();
    Decoder = ZSTD_createDCtx_advanced({AllocateForDecoder, ReleaseForDecoder, nullptr});
    // The frame may use no larger window than the record declares, which the record's reading
    // held to what the applier accepts.
    if (Decoder == nullptr ||
        ZSTD_isError(ZSTD_DCtx_setParameter(Decoder, ZSTD_d_windowLogMax, record.WindowLog)) ||
        (held != nullptr &&
         ZSTD_isError(ZSTD_DCtx_setParameter(Decoder, ZSTD_d_stableOutBuffer, 1)))) {
        RefuseFrame();
    }
    HeldOutput = {held, held != nullptr ? static_cast<std::size_t>(record.BodyLength) : 0, 0};
    DeclaredLength = record.BodyLength;
    DeclaredWindow = std::uint64_t{1} << record.WindowLog;
    LengthWritten = 0;
    HeaderChecked = false;
    FrameComplete = false;
}

void DecompressBodyPiece(const char* stored, std::int64_t count, FileHandle& file) {
    if (count > 0 && !HeaderChecked) {
        CheckFrameHeader(stored, count);
    }
    ZSTD_inBuffer input = {stored, static_cast<std::size_t>(count), 0};
    if (HeldOutput.dst != nullptr) {
        DecompressIntoHeld(input);
        return;
    }
    // A full output buffer may leave decoded bytes inside the decoder when no input is left.
    bool outputFull = false;
    while (input.pos < input.size || (outputFull && !FrameComplete)) {
        // Bytes after the frame's end would start another frame, which the body does not hold.
        if (FrameComplete) {
            RefuseFrame();
        }
        ZSTD_outBuffer output = {DecodedPiece, DecodedPieceSize, 0};
        const std::size_t result = ZSTD_decompressStream(Decoder, &output, &input);
        if (ZSTD_isError(result)) {
            RefuseFrame();
        }
        WriteDecoded(output.pos, file);
        FrameComplete = result == 0;
        outputFull = output.pos == output.size;
    }
}

void FinishBodyDecompression() {
    if (!FrameComplete || LengthWritten != DeclaredLength) {
        RefuseFrame();
    }
    ReleaseDecoder();
}
