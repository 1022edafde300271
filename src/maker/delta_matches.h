// Finding the blocks of a new file that a delta can copy: from the old file or from the part of the
// new file already written, through hash indexes of both.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "maker/delta_encoder.h"

// A block of the new file equal to a block of the CombinedSource: the old file at positions below
// its size, the new file itself above (position old size + k is byte k of the new file).
struct DeltaMatch {
    std::int64_t newPosition = 0;
    std::int64_t source = 0;
    std::int64_t length = 0;
};

// Non-overlapping matches in ascending order of newPosition; what lies between them is literal. A
// match from the new file starts before its own newPosition and obeys the decoder's piece rule for
// blocks that overlap their own output. Memory: an index of 4-byte slots for each input, at most
// one slot per position up to 1 MiB (4 MiB), one for each 8 to 16 bytes above 4 MiB (0.25 to 0.5
// byte per byte; of the new file, of its last 64 MiB only).
// Reads both inputs all over; gives back no pages, which EncodeDelta does once when done.
std::vector<DeltaMatch> FindMatches(const DeltaInput& oldInput, const DeltaInput& newInput);
