// The zstd decoder over the stored body of a compressed container.
#include "container/body_decompression.h"

#include <zstd.h>

#include "console/messages.h"
#include "filesupport/file_handle.h"
#include "filesupport/work_files.h"

namespace {

// The largest window the maker writes; a frame asking for more is refused, not served.
constexpr int LargestWindowLog = 27;
// Positions in the buffered patch are signed 32-bit numbers.
constexpr std::int64_t LargestBody = 0x7FFFFFFF;

ZSTD_DCtx* Decoder = nullptr;
std::uint8_t Decompressed[1 << 20];
std::int64_t BodyWritten = 0;
// ZSTD_decompressStream's last answer: 0 when a frame has just ended.
std::size_t FrameLeft = 1;

}  // namespace

void StartBodyDecompression() {
    // One decoder for the process: a run that ends inside a frame leaves it to the next start.
    if (Decoder == nullptr) {
        Decoder = ZSTD_createDCtx();
    }
    if (Decoder == nullptr ||
        ZSTD_isError(ZSTD_DCtx_reset(Decoder, ZSTD_reset_session_and_parameters)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(Decoder, ZSTD_d_windowLogMax, LargestWindowLog))) {
        FatalMessage(7);
    }
    BodyWritten = 0;
    FrameLeft = 1;
}

void DecompressBodyPiece(const std::uint8_t* stored, std::int64_t n) {
    ZSTD_inBuffer in = {stored, static_cast<std::size_t>(n), 0};
    for (;;) {
        ZSTD_outBuffer out = {Decompressed, sizeof Decompressed, 0};
        FrameLeft = ZSTD_decompressStream(Decoder, &out, &in);
        if (ZSTD_isError(FrameLeft)) {
            FatalMessage(0);
        }
        BodyWritten += static_cast<std::int64_t>(out.pos);
        if (BodyWritten > LargestBody) {
            FatalMessage(0);
        }
        if (out.pos > 0 &&
            !WriteBlock(BufferedPatch, Decompressed, static_cast<std::int64_t>(out.pos))) {
            FatalMessage(7);
        }
        // Stored bytes after the end of the frame are damage.
        if (FrameLeft == 0 && in.pos < in.size) {
            FatalMessage(0);
        }
        // Every stored byte taken and nothing more to flush: the decoder waits for more input.
        if (in.pos == in.size && out.pos < out.size) {
            return;
        }
    }
}

void FinishBodyDecompression() {
    if (FrameLeft != 0) {
        FatalMessage(0);
    }
}
