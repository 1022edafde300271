// Body compression with libzstd at a high level, single-threaded, so that the same body always
// gives the same frame.
#include <zstd.h>

#include "console/messages.h"
#include "maker/body_compression.h"

const bool BodyCompressionBuilt = true;

namespace {

// High enough for the strong match finders, below the levels whose memory grows past the window's.
constexpr int CompressionLevel = 19;
// The level of an estimate: much quicker, and its lengths rank encodings as the body's level does.
constexpr int EstimateLevel = 9;
// The level's parser settles for a match of 256 bytes; the differences of a rebuilt program are
// long runs of zeros between a few changed bytes, which it codes better looking for longer ones.
constexpr int TargetMatchLength = 999;

void RequireSuccess(std::size_t result) {
    if (ZSTD_isError(result)) {
        FatalText(std::string("Compressing the patch failed: ") + ZSTD_getErrorName(result) + ".");
    }
}

}  // namespace

std::vector<std::uint8_t> CompressBody(std::span<const std::uint8_t> body, int windowLog) {
    ZSTD_CCtx* compressor = ZSTD_createCCtx();
    if (compressor == nullptr) {
        FatalText("Compressing the patch failed: no memory for the compressor.");
    }
    RequireSuccess(ZSTD_CCtx_setParameter(compressor, ZSTD_c_compressionLevel, CompressionLevel));
    RequireSuccess(ZSTD_CCtx_setParameter(compressor, ZSTD_c_windowLog, windowLog));
    RequireSuccess(ZSTD_CCtx_setParameter(compressor, ZSTD_c_targetLength, TargetMatchLength));
    RequireSuccess(ZSTD_CCtx_setParameter(compressor, ZSTD_c_contentSizeFlag, 1));
    // Every stored byte is covered by the container's own checksum already.
    RequireSuccess(ZSTD_CCtx_setParameter(compressor, ZSTD_c_checksumFlag, 0));
    std::vector<std::uint8_t> frame(ZSTD_compressBound(body.size()));
    const std::size_t length =
        ZSTD_compress2(compressor, frame.data(), frame.size(), body.data(), body.size());
    ZSTD_freeCCtx(compressor);
    RequireSuccess(length);
    frame.resize(length);
    return frame;
}

std::int64_t EstimatedCompressedLength(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> frame(ZSTD_compressBound(bytes.size()));
    const std::size_t length =
        ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), EstimateLevel);
    RequireSuccess(length);
    return static_cast<std::int64_t>(length);
}
