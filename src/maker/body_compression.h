// Compressing a container's body into one zstd frame, as the applier decompresses it while it
// buffers the body. A build without zstd has the same operations and compresses nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// False in a build without zstd: its maker writes uncompressed containers only.
extern const bool BodyCompressionBuilt;

// The body as one frame with a window of 2^windowLog bytes and the body's length in its header.
// Deterministic: one thread, a fixed level and fixed parameters. Memory: the frame and the
// compressor's tables, several times the window.
std::vector<std::uint8_t> CompressBody(std::span<const std::uint8_t> body, int windowLog);
// What the bytes would take in a compressed body, for choosing between two encodings of one delta:
// the length of one frame at a quicker level than the body's, whose choices rank alike. A build
// without zstd gives the length itself.
std::int64_t EstimatedCompressedLength(std::span<const std::uint8_t> bytes);
