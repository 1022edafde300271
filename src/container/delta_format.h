// The facts of the delta format that its decoder and its encoder share: the streams and their
// order, the widths a number can take, and the piece in which copies from the output move.
#pragma once

#include <cstdint>

// The streams of a delta, in the order their lengths and bytes stand in the container.
enum DeltaStream { ControlStream, BitsA, BitsB, InsertStream, TailStream };
inline constexpr int DeltaStreamCount = 5;

// A number has a second byte's flag when the delta's address range exceeds the first limit, a
// third's when it exceeds the second, a fourth's when it exceeds the third.
inline constexpr std::int64_t NumberWidthLimits[3] = {255, 65535, 16777215};

// A copy from the output moves in pieces of this size: a copy whose source lies closer than this
// to its destination repeats the bytes between them, one closer than its own length fails.
inline constexpr std::int64_t OutputCopyPiece = 1000;
