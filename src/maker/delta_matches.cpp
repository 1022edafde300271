// Greedy match finding over hash indexes of the old file and of the new file's written part: at
// every literal position the continuation of the last match and the two indexed candidates are
// measured, and the longest worthwhile one is taken, unless a much longer one starts a few bytes
// later, grown backwards into the literal bytes before it.
#include "maker/delta_matches.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "container/delta_format.h"

namespace {

// The bytes an indexed position stands for; shorter matches are found as continuations only.
constexpr std::int64_t WindowSize = 16;
constexpr std::uint32_t EmptySlot = 0xFFFFFFFF;
// Inputs up to 1 MiB index every position; larger ones every few, up to every 8th, so that the
// index of a large input costs about half its size.
constexpr std::int64_t DenseIndexPositions = std::int64_t{1} << 20;
constexpr std::int64_t LargestSampleStep = 8;
// After an edit the old bytes usually go on where one of the last few matches left them: after
// bytes were changed, inserted, or a block from elsewhere was put in between; or a little further
// on, after bytes were deleted.
constexpr int RecentMatchCount = 4;
constexpr std::int64_t DeletionReach = 512;
// A match is taken only when none starting up to LookAhead bytes later is more than LookAheadGain
// bytes longer.
constexpr std::int64_t LookAhead = 3;
constexpr std::int64_t LookAheadGain = 2;
// Blocks of the new file's own earlier bytes are looked up this far back at most, so that its index
// and the pages its lookups touch stay bounded whatever the file's size.
constexpr std::int64_t NewIndexReach = std::int64_t{64} << 20;
// A lookup that finds a likely match reads an input far from the last matches, and that read maps
// a large piece of the file at once. After one such read for each MiB of the input, and at least
// this many, all that was read of it is given back: what stays is a small part of the input, and a
// large input is not given back and read again for every few edits.
constexpr std::int64_t FarReadsKept = 12;

// A slot holds an indexed position, divided by the step, above as many low bits of the byte there
// as fit below 2^31: a lookup whose byte differs cannot start a match, and is settled without
// touching the input it points into.
struct HashIndex {
    std::vector<std::uint32_t> Slots;
    int Shift = 64;
    std::int64_t Step = 1;
    int FingerprintBits = 0;
};

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::uint64_t WindowHash(const std::uint8_t* p) {
    const std::uint64_t mixed = std::rotl(Load64(p) * 0x9E3779B97F4A7C15ull, 31) ^ Load64(p + 8);
    return mixed * 0xC2B2AE3D27D4EB4Full;
}

// An index sized for size bytes, of positions below positionEnd.
HashIndex MakeIndex(std::int64_t size, std::int64_t positionEnd) {
    HashIndex index;
    while (index.Step < LargestSampleStep && size / index.Step > DenseIndexPositions) {
        index.Step *= 2;
    }
    // At most one slot per indexed position: more would cost memory for few more matches.
    const std::int64_t positions = std::max<std::int64_t>(size / index.Step, 1024);
    const int bits = std::bit_width(static_cast<std::uint64_t>(positions)) - 1;
    index.Slots.assign(std::size_t{1} << bits, EmptySlot);
    index.Shift = 64 - bits;
    const auto largest = static_cast<std::uint64_t>(std::max<std::int64_t>(positionEnd - 1, 0));
    index.FingerprintBits = std::clamp(
        31 - static_cast<int>(std::bit_width(largest / static_cast<std::uint64_t>(index.Step))), 0,
        8);
    return index;
}

std::uint32_t SlotOf(const HashIndex& index, std::uint64_t hash) {
    return index.Slots[hash >> index.Shift];
}

// The low bits of a slot, or of the byte a window starts with.
std::uint32_t FingerprintOf(const HashIndex& index, std::uint32_t bits) {
    return bits & ((1u << index.FingerprintBits) - 1);
}

std::uint32_t SlotValue(const HashIndex& index, std::int64_t position, std::uint8_t byte) {
    return static_cast<std::uint32_t>(position / index.Step) << index.FingerprintBits |
           FingerprintOf(index, byte);
}

std::int64_t PositionIn(const HashIndex& index, std::uint32_t slot) {
    return std::int64_t{slot >> index.FingerprintBits} * index.Step;
}

// The position a lookup finds for a window that starts with byte, or -1.
std::int64_t Candidate(const HashIndex& index, std::uint64_t hash, std::uint8_t byte) {
    const std::uint32_t slot = SlotOf(index, hash);
    if (slot == EmptySlot || FingerprintOf(index, slot) != FingerprintOf(index, byte)) {
        return -1;
    }
    return PositionIn(index, slot);
}

// The first position with a window keeps its slot until it is out of reach: in a run of equal bytes
// that is the one farthest back, from which a copy may overlap its own output without a limit.
void EnterPosition(HashIndex& index, const std::uint8_t* bytes, std::int64_t position,
                   std::int64_t reach) {
    std::uint32_t& slot = index.Slots[WindowHash(bytes + position) >> index.Shift];
    if (slot == EmptySlot || position - PositionIn(index, slot) > reach) {
        slot = SlotValue(index, position, bytes[position]);
    }
}

std::int64_t CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::int64_t limit) {
    std::int64_t n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t difference = Load64(a + n) ^ Load64(b + n);
        if (difference != 0) {
            return n + std::countr_zero(difference) / 8;
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

// A long match is measured a piece at a time, its pages given back behind it: of a file almost
// equal to its old version, one match covers most of both inputs.
std::int64_t MeasuredLength(const DeltaInput& a, std::int64_t aStart, const DeltaInput& b,
                            std::int64_t bStart, std::int64_t limit) {
    std::int64_t length = 0;
    while (true) {
        const std::int64_t piece = std::min(limit - length, GiveBackInterval);
        const std::int64_t same =
            CommonPrefix(a.Bytes.data() + aStart + length, b.Bytes.data() + bStart + length, piece);
        length += same;
        if (same < piece || length == limit) {
            return length;
        }
        GiveBackPages(a, aStart + length - piece, piece);
        GiveBackPages(b, bStart + length - piece, piece);
    }
}

int WidthOf(std::int64_t value) {
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    return magnitude < 0x100 ? 1 : magnitude < 0x10000 ? 2 : magnitude < 0x1000000 ? 3 : 4;
}

struct MatchEnd {
    std::int64_t Source = 0;
    std::int64_t NewPosition = 0;
};

struct MatchFinder {
    const DeltaInput* OldInput = nullptr;
    const DeltaInput* NewInput = nullptr;
    std::span<const std::uint8_t> OldBytes;
    std::span<const std::uint8_t> NewBytes;
    std::int64_t OldSize = 0;
    std::int64_t NewSize = 0;
    HashIndex OldIndex;
    HashIndex NewIndex;
    std::int64_t NextIndexed = 0;       // the next new position to enter into NewIndex
    MatchEnd Recent[RecentMatchCount];  // where the last matches ended, the latest first
    std::int64_t OldFarReads = 0;       // lookups that read an input since its last give-back
    std::int64_t NewFarReads = 0;
    std::int64_t OldFarReadsKept = 0;
    std::int64_t NewFarReadsKept = 0;
};

// The length of the block at source that equals the new file from position on, within the rules of
// the decoder: a block from the old file ends with it; one from the output may run into its own
// bytes only when it starts at least a piece before the end.
std::int64_t MatchLength(const MatchFinder& finder, std::int64_t source, std::int64_t position) {
    const std::int64_t newLeft = finder.NewSize - position;
    if (source < 0 || source - finder.OldSize >= position) {
        return 0;
    }
    if (source < finder.OldSize) {
        return MeasuredLength(*finder.OldInput, source, *finder.NewInput, position,
                              std::min(newLeft, finder.OldSize - source));
    }
    const std::int64_t start = source - finder.OldSize;
    const std::int64_t distance = position - start;
    const std::int64_t limit = distance < OutputCopyPiece ? std::min(newLeft, distance) : newLeft;
    return MeasuredLength(*finder.NewInput, start, *finder.NewInput, position, limit);
}

std::uint8_t CombinedByte(const MatchFinder& finder, std::int64_t position) {
    return position < finder.OldSize ? finder.OldBytes[position]
                                     : finder.NewBytes[position - finder.OldSize];
}

// A copy costs its two numbers. The literal run it interrupts would cost one more, but most such
// bytes go into the tail of the copy before, whose length many copies share.
bool WorthCopying(const MatchFinder& finder, const DeltaMatch& match) {
    const std::int64_t relative = match.Source - finder.Recent[0].Source;
    return match.Length >= WidthOf(match.Length) + WidthOf(relative);
}

void IndexNewPositions(MatchFinder& finder, std::int64_t upTo) {
    const std::int64_t last = std::min(upTo, finder.NewSize - WindowSize + 1);
    for (; finder.NextIndexed < last; finder.NextIndexed += finder.NewIndex.Step) {
        EnterPosition(finder.NewIndex, finder.NewBytes.data(), finder.NextIndexed, NewIndexReach);
    }
}

void Consider(const MatchFinder& finder, std::int64_t source, std::int64_t position,
              DeltaMatch& best) {
    const std::int64_t length = MatchLength(finder, source, position);
    if (length > best.Length) {
        best = {position, source, length};
    }
}

// Right after a match: the old bytes a little further on, tried where their first eight bytes fit.
void ConsiderDeletions(const MatchFinder& finder, std::int64_t position, DeltaMatch& best) {
    const std::int64_t from = finder.Recent[0].Source;
    const std::int64_t sideEnd = from < finder.OldSize ? finder.OldSize : finder.OldSize + position;
    const std::int64_t last = std::min(from + DeletionReach, sideEnd - 8);
    if (position + 8 > finder.NewSize) {
        return;
    }
    const std::uint64_t wanted = Load64(finder.NewBytes.data() + position);
    for (std::int64_t source = from + 1; source <= last; ++source) {
        const std::uint8_t* bytes = source < finder.OldSize
                                        ? finder.OldBytes.data() + source
                                        : finder.NewBytes.data() + (source - finder.OldSize);
        if (Load64(bytes) == wanted) {
            Consider(finder, source, position, best);
        }
    }
}

// The best match that starts at position, or one of length 0. Before the first match the recent
// ends are all at the start, so that the old file's same place is tried.
DeltaMatch BestMatchAt(MatchFinder& finder, std::int64_t position) {
    DeltaMatch best;
    for (const MatchEnd& end : finder.Recent) {
        Consider(finder, end.Source + (position - end.NewPosition), position, best);
        Consider(finder, end.Source, position, best);
    }
    if (position == finder.Recent[0].NewPosition) {
        ConsiderDeletions(finder, position, best);
    }
    if (position + WindowSize <= finder.NewSize) {
        const std::uint64_t hash = WindowHash(finder.NewBytes.data() + position);
        const std::uint8_t first = finder.NewBytes[position];
        const std::int64_t oldCandidate = Candidate(finder.OldIndex, hash, first);
        if (oldCandidate >= 0) {
            ++finder.OldFarReads;
            Consider(finder, oldCandidate, position, best);
        }
        const std::int64_t newCandidate = Candidate(finder.NewIndex, hash, first);
        if (newCandidate >= 0 && position - newCandidate <= NewIndexReach) {
            ++finder.NewFarReads;
            Consider(finder, finder.OldSize + newCandidate, position, best);
        }
    }
    return best;
}

// Whether a match that starts a little later is so much longer that this byte is better left to
// the previous copy's tail or an insert: each later start must gain more than a copy's numbers
// cost, and a byte more for each byte it waits.
bool LongerMatchFollows(MatchFinder& finder, std::int64_t position, const DeltaMatch& match) {
    for (std::int64_t wait = 1; wait <= LookAhead && position + wait < finder.NewSize; ++wait) {
        IndexNewPositions(finder, position + wait);
        if (BestMatchAt(finder, position + wait).Length > match.Length + LookAheadGain + wait - 1) {
            return true;
        }
    }
    return false;
}

// Takes in the literal bytes before the match that equal those before its source, keeping a block
// from the output within the piece rule.
void GrowBackwards(const MatchFinder& finder, DeltaMatch& match, std::int64_t literalStart) {
    const bool fromOutput = match.Source >= finder.OldSize;
    const std::int64_t lowest = fromOutput ? finder.OldSize : 0;
    const std::int64_t distance = match.NewPosition - (match.Source - finder.OldSize);
    while (match.NewPosition > literalStart && match.Source > lowest &&
           !(fromOutput && distance < OutputCopyPiece && match.Length >= distance) &&
           CombinedByte(finder, match.Source - 1) == finder.NewBytes[match.NewPosition - 1]) {
        --match.NewPosition;
        --match.Source;
        ++match.Length;
    }
}

}  // namespace

std::vector<DeltaMatch> FindMatches(const DeltaInput& oldInput, const DeltaInput& newInput) {
    const std::span<const std::uint8_t> oldBytes = oldInput.Bytes;
    const std::span<const std::uint8_t> newBytes = newInput.Bytes;
    MatchFinder finder;
    finder.OldInput = &oldInput;
    finder.NewInput = &newInput;
    finder.OldBytes = oldBytes;
    finder.NewBytes = newBytes;
    finder.OldSize = static_cast<std::int64_t>(oldBytes.size());
    finder.NewSize = static_cast<std::int64_t>(newBytes.size());
    finder.OldIndex = MakeIndex(finder.OldSize, finder.OldSize);
    finder.NewIndex = MakeIndex(std::min(finder.NewSize, NewIndexReach), finder.NewSize);
    finder.OldFarReadsKept = std::max(FarReadsKept, finder.OldSize >> 20);
    finder.NewFarReadsKept = std::max(FarReadsKept, finder.NewSize >> 20);
    for (std::int64_t j = 0; j + WindowSize <= finder.OldSize; j += finder.OldIndex.Step) {
        if (j % GiveBackInterval == 0) {
            GiveBackPagesBelow(oldInput, j);
        }
        EnterPosition(finder.OldIndex, oldBytes.data(), j, finder.OldSize);
    }

    std::vector<DeltaMatch> matches;
    std::int64_t literalStart = 0;
    // The search gives back as often as it keeps a small part of the inputs; on a large file more
    // often would read the pages around every edit's lookups again and again.
    const std::int64_t giveBackInterval = std::max(GiveBackInterval, finder.NewSize / 64);
    std::int64_t nextGiveBack = giveBackInterval;
    for (std::int64_t position = 0; position < finder.NewSize;) {
        // The bytes around the last matches are soon read again; what else was read is given back.
        const bool moved = position >= nextGiveBack;
        if (moved || finder.OldFarReads >= finder.OldFarReadsKept) {
            GiveBackPagesBelow(oldInput, finder.OldSize);
            finder.OldFarReads = 0;
        }
        if (moved || finder.NewFarReads >= finder.NewFarReadsKept) {
            GiveBackPagesBelow(newInput, position);
            finder.NewFarReads = 0;
        }
        if (moved) {
            nextGiveBack = position + giveBackInterval;
        }
        IndexNewPositions(finder, position);
        DeltaMatch match = BestMatchAt(finder, position);
        if (match.Length == 0) {
            ++position;
            continue;
        }
        if (LongerMatchFollows(finder, position, match)) {
            ++position;
            continue;
        }
        GrowBackwards(finder, match, literalStart);
        if (!WorthCopying(finder, match)) {
            ++position;
            continue;
        }
        matches.push_back(match);
        literalStart = match.NewPosition + match.Length;
        std::copy_backward(finder.Recent, finder.Recent + RecentMatchCount - 1,
                           finder.Recent + RecentMatchCount);
        finder.Recent[0] = {match.Source + match.Length, literalStart};
        position = literalStart;
    }
    return matches;
}
