// Manifest decompression in a build without zstd: there is none, and a compressed area is refused
// before it is needed.
#include "container/manifest_decompression.h"

bool DecompressManifestPayload(const std::uint8_t*, std::int64_t, std::int64_t, std::string&) {
    return false;
}
