// Manifest decompression with libzstd's one-shot decoder into a buffer of the declared length, so
// that no frame can make it write or reserve more than that.
// The frame header's reading is part of zstd's advanced interface, which Debian's library exports.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "container/manifest_decompression.h"
#include "container/release_manifest.h"

namespace {

// The frame's header must name the declared length and a window within the bound; the frame must
// end where the area ends, so that no second frame follows it.
bool FrameIsAcceptable(const std::uint8_t* frame, std::size_t frameLength,
                       std::int64_t declaredLength) {
    ZSTD_frameHeader header;
    return ZSTD_getFrameHeader(&header, frame, frameLength) == 0 &&
           header.frameType == ZSTD_frame &&
           header.windowSize <= (std::uint64_t{1} << LargestManifestWindowLog) &&
           header.frameContentSize == static_cast<unsigned long long>(declaredLength) &&
           ZSTD_findFrameCompressedSize(frame, frameLength) == frameLength;
}

}  // namespace

bool DecompressManifestPayload(const std::uint8_t* frame, std::int64_t frameLength,
                               std::int64_t declaredLength, std::string& payload) {
    const auto length = static_cast<std::size_t>(frameLength);
    if (frameLength <= 0 || declaredLength < 0 || declaredLength > LargestManifestLength ||
        !FrameIsAcceptable(frame, length, declaredLength)) {
        return false;
    }
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    if (decoder == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax,
                                                                  LargestManifestWindowLog))) {
        ZSTD_freeDCtx(decoder);
        return false;
    }
    payload.assign(static_cast<std::size_t>(declaredLength), '\0');
    // The buffer's capacity is the declared length: a frame whose blocks give more fails here.
    const std::size_t decoded =
        ZSTD_decompressDCtx(decoder, payload.data(), payload.size(), frame, length);
    ZSTD_freeDCtx(decoder);
    return !ZSTD_isError(decoded) && decoded == payload.size();
}
