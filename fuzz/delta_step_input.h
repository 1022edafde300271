// The input of the delta-step fuzz target, shared with the program that writes its seeds. All
// numbers are little-endian, as in a container.
//
//   offset  size  field
//   0       1     mode: bit 0 set, the step starts a chain (the source is tolerated missing and
//                 verified); bit 1 set, there is no source file
//   1       2     source length
//   3       4     the size the step is to produce
//   7       8     the source's exclusion window (offset, length)
//   15      32    the version record, laid out as in a container
//   47            the source, then the five streams back to back
//
// Every length is cut to what the input still holds and every 32-bit field kept below 2^31, as
// the container reader guarantees for the real caller; so each input is a step that a container
// could hold.
#pragma once

#include <cstdint>

inline constexpr int DeltaStepHeaderSize = 47;
inline constexpr std::uint8_t DeltaStepStartsChain = 0x01;
inline constexpr std::uint8_t DeltaStepNoSource = 0x02;
