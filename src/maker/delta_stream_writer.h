// The five streams of a delta as the encoder builds them, with bits and numbers laid out exactly as
// the decoder consumes them.
#pragma once

#include <cstdint>
#include <vector>

#include "container/delta_format.h"

struct DeltaStreamWriter {
    std::vector<std::uint8_t> Streams[DeltaStreamCount];
    int BitsUsed[DeltaStreamCount] = {8, 8, 8, 8, 8};  // of the last byte of a bit stream
    std::int64_t AddressRange = 0;                     // decides which flag bits a number has
};

// The largest magnitude a number may have in a delta of this address range: what its widest form
// holds, and below 2^31 in any case.
std::int64_t LargestMagnitude(std::int64_t addressRange);

void PutByte(DeltaStreamWriter& writer, DeltaStream stream, std::uint8_t byte);
// Bit streams fill each byte from its least significant bit up.
void PutBit(DeltaStreamWriter& writer, DeltaStream stream, int bit);
// The sign in BitsB, the bytes in the control stream, most significant first, and the flags that
// say how many bytes follow; the magnitude must not exceed LargestMagnitude.
void PutNumber(DeltaStreamWriter& writer, std::int64_t value);
