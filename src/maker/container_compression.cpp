// zstd at its strongest level, with a window that holds the whole body up to 128 MiB, so that an
// embedded file can borrow from any earlier one.
#include "maker/container_compression.h"

#include <zstd.h>

#include <algorithm>
#include <bit>

#include "console/messages.h"
#include "container/container_format.h"
#include "maker/container_writer.h"

namespace {

constexpr int CompressionLevel = 19;
// The applier's decoder refuses larger windows.
constexpr int LargestWindowLog = 27;
constexpr int SmallestWindowLog = 10;
// Past a window of 8 MiB, long-distance matching finds repeats that the level's search misses.
constexpr int LongMatchingWindowLog = 23;

void Require(std::size_t result) {
    if (ZSTD_isError(result)) {
        FatalText(std::string("Compressing the patch failed: ") + ZSTD_getErrorName(result) + ".");
    }
}

}  // namespace

std::vector<std::uint8_t> CompressContainerBody(const std::vector<std::uint8_t>& container) {
    const std::uint8_t* body = container.data() + PatchHeaderSize;
    const std::size_t bodySize = container.size() - PatchHeaderSize - PatchTrailerSize;
    const int windowLog =
        std::clamp(static_cast<int>(std::bit_width(bodySize)), SmallestWindowLog, LargestWindowLog);

    ZSTD_CCtx* encoder = ZSTD_createCCtx();
    if (encoder == nullptr) {
        FatalText("Compressing the patch failed: out of memory.");
    }
    Require(ZSTD_CCtx_setParameter(encoder, ZSTD_c_compressionLevel, CompressionLevel));
    Require(ZSTD_CCtx_setParameter(encoder, ZSTD_c_windowLog, windowLog));
    Require(ZSTD_CCtx_setParameter(encoder, ZSTD_c_checksumFlag, 1));
    Require(ZSTD_CCtx_setParameter(encoder, ZSTD_c_enableLongDistanceMatching,
                                   windowLog > LongMatchingWindowLog ? 1 : 0));

    std::vector<std::uint8_t> stored(ZSTD_compressBound(bodySize));
    const std::size_t storedSize =
        ZSTD_compress2(encoder, stored.data(), stored.size(), body, bodySize);
    ZSTD_freeCCtx(encoder);
    Require(storedSize);

    ContainerWriter out;
    out.bytes.assign(container.begin(), container.begin() + PatchHeaderSize);
    out.bytes[HeaderFlagsOffset] |= HeaderFlagCompression;
    WriteBytes(out, stored.data(), storedSize);
    WritePatchTrailer(out);
    return std::move(out.bytes);
}
