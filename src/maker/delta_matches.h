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
// How the finder looks for blocks and weighs them.
struct MatchRules {
    // The bytes an indexed position stands for, ShortWindow or LongWindow; shorter matches are
    // found as continuations only.
    std::int64_t WindowSize = 0;
    // A block from elsewhere is taken only when it holds this many more equal bytes than the last
    // match's alignment puts in its place: the alignment's bytes cost little as differences after
    // the last copy, and compress to almost nothing where most of them are equal.
    std::int64_t AlignmentGain = 0;
};
inline constexpr std::int64_t ShortWindow = 8;
inline constexpr std::int64_t LongWindow = 16;

// Edited text keeps runs of a word or two between its changes, which only the short window finds;
// whether a block from elsewhere is worth leaving the alignment for differs from text to text.
inline constexpr MatchRules TextMatchRules[] = {{ShortWindow, 4}, {ShortWindow, 8}};
// Machine code, whose edits move addresses all over, keeps to its alignment; short blocks of it
// are mostly chance.
inline constexpr MatchRules CodeMatchRules[] = {{LongWindow, 8}};

std::vector<DeltaMatch> FindMatches(const DeltaInput& oldInput, const DeltaInput& newInput,
                                    const MatchRules& rules);

// A build that changed little but moved many addresses leaves blocks of old code whose bytes are
// mostly equal, cut into short matches by the changed addresses. Those blocks compress best as
// one copy followed by a long run of differences, mostly zeros, rather than as many copies: the
// matches that stay in the alignment of the match kept before them (before the first, that of the
// old file's start) are dropped unless they reach the length given.
inline constexpr std::int64_t WholeBlocksOnly = 4096;
std::vector<DeltaMatch> DropShortAlignedMatches(const std::vector<DeltaMatch>& matches,
                                                std::int64_t shortestKept);

// Where a block of code moved, its new place usually fits the new file some way before the first
// match found there, cut into runs shorter than a window by the changed addresses. Each change of
// alignment between matches from the old file is moved back to where the new alignment has
// gained most equal bytes over the old one, counted backwards from the match, and a copy is started
// at the first run of equal bytes there, so that the bytes up to the match become differences to
// the block they came from. The matches must be in the order FindMatches gives them.
std::vector<DeltaMatch> StartAlignmentsEarlier(const DeltaInput& oldInput,
                                               const DeltaInput& newInput,
                                               const std::vector<DeltaMatch>& matches);
