// Decompressing a compressed container's body while it is copied into the buffered patch, so that
// everything after the copy reads the container as if it had been stored uncompressed.
#pragma once

#include <cstdint>

// Before the first stored byte. Memory: one decoder for the process, whose window is at most
// 128 MiB (what the maker uses for the largest bodies), and a fixed output buffer.
void StartBodyDecompression();
// Decompresses n stored bytes and appends what they give to the buffered patch. A damaged frame,
// or a body that grows past what a container can address (2^31 bytes), ends the run with message
// 0; a failed write with message 7.
void DecompressBodyPiece(const std::uint8_t* stored, std::int64_t n);
// After the last stored byte: the frame must have ended exactly there, else message 0.
void FinishBodyDecompression();
