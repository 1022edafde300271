// Compressing a written container's body with zstd, as the integrity record describes it.
#pragma once

#include <cstdint>
#include <vector>

// The container with HeaderFlags bit 0 set, every byte between its PatchHeader and its
// PatchTrailer replaced by one zstd frame of them, and a trailer that counts the stored bytes.
// The integrity record is left to the caller. Deterministic. Memory: the encoder's, at most about
// 1 GiB for the largest bodies (a window of 128 MiB at the strongest level).
std::vector<std::uint8_t> CompressContainerBody(const std::vector<std::uint8_t>& container);
