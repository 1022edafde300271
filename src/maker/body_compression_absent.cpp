// Body compression in a build without zstd: there is none, and the maker writes the body as it is.
#include "maker/body_compression.h"

const bool BodyCompressionBuilt = false;

std::vector<std::uint8_t> CompressBody(std::span<const std::uint8_t> body, int) {
    return {body.begin(), body.end()};
}

std::int64_t EstimatedCompressedLength(std::span<const std::uint8_t> bytes) {
    return static_cast<std::int64_t>(bytes.size());
}
