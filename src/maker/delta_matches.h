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
    std::int64_t NewPosition = 0;
    std::int64_t Source = 0;
    std::int64_t Length = 0;
};

// Non-overlapping matches in ascending order of NewPosition; what lies between them is literal. A
// match from the new file starts before its own NewPosition and obeys the decoder's piece rule for
// blocks that overlap their own output. Memory: a chain link of 4 bytes for every position of the
// old file (every second to eighth above 64 Mi positions) and of the new file's last 4 MiB, and
// about 2 bytes of hash heads for each of them: some 6 bytes per byte of the old file. Reads both
// inputs all over; gives back no pages, which EncodeDelta does once when done.
std::vector<DeltaMatch> FindMatches(const DeltaInput& oldInput, const DeltaInput& newInput);
