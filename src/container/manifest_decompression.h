// Decompressing a release manifest's payload, one zstd frame held whole in memory. A build without
// zstd has the same operation and decompresses nothing.
#pragma once

#include <cstdint>
#include <string>

// True, with the payload, when the frame is exactly one complete zstd frame that names the
// declared length as its content, asks for a window of at most 2^LargestManifestWindowLog bytes,
// and gives exactly the declared length. Decoding stops at the declared length: a frame that would
// give more is refused without writing past it. Memory: the payload and the decoder, which is
// given back before this returns. Always false in a build without zstd.
bool DecompressManifestPayload(const std::uint8_t* frame, std::int64_t frameLength,
                               std::int64_t declaredLength, std::string& payload);
