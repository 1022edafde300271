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

// A slot holds an indexed position, divided by the step, above as many low bits of the byte there
// as fit below 2^31: a lookup whose byte differs cannot start a match, and is settled without
// touching the input it points into.
struct HashIndex {
    std::vector<std::uint32_t> slots;
    int shift = 64;
    std::int64_t step = 1;
    int fingerprintBits = 0;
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
    while (index.step < LargestSampleStep && size / index.step > DenseIndexPositions) {
        index.step *= 2;
    }
    // At most one slot per indexed position: more would cost memory for few more matches.
    const std::int64_t positions = std::max<std::int64_t>(size / index.step, 1024);
    const int bits = std::bit_width(static_cast<std::uint64_t>(positions)) - 1;
    index.slots.assign(std::size_t{1} << bits, EmptySlot);
    index.shift = 64 - bits;
    const auto largest = static_cast<std::uint64_t>(std::max<std::int64_t>(positionEnd - 1, 0));
    index.fingerprintBits = std::clamp(
        31 - static_cast<int>(std::bit_width(largest / static_cast<std::uint64_t>(index.step))), 0,
        8);
    return index;
}

std::uint32_t SlotOf(const HashIndex& index, std::uint64_t hash) {
    return index.slots[hash >> index.shift];
}

// The low bits of a slot, or of the byte a window starts with.
std::uint32_t FingerprintOf(const HashIndex& index, std::uint32_t bits) {
    return bits & ((1u << index.fingerprintBits) - 1);
}

std::uint32_t SlotValue(const HashIndex& index, std::int64_t position, std::uint8_t byte) {
    return static_cast<std::uint32_t>(position / index.step) << index.fingerprintBits |
           FingerprintOf(index, byte);
}

std::int64_t PositionIn(const HashIndex& index, std::uint32_t slot) {
    return std::int64_t{slot >> index.fingerprintBits} * index.step;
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
    std::uint32_t& slot = index.slots[WindowHash(bytes + position) >> index.shift];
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

int WidthOf(std::int64_t value) {
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    return magnitude < 0x100 ? 1 : magnitude < 0x10000 ? 2 : magnitude < 0x1000000 ? 3 : 4;
}

struct MatchEnd {
    std::int64_t source = 0;
    std::int64_t newPosition = 0;
};

struct MatchFinder {
    std::span<const std::uint8_t> oldBytes;
    std::span<const std::uint8_t> newBytes;
    std::int64_t oldSize = 0;
    std::int64_t newSize = 0;
    HashIndex oldIndex;
    HashIndex newIndex;
    std::int64_t nextIndexed = 0;       // the next new position to enter into newIndex
    MatchEnd recent[RecentMatchCount];  // where the last matches ended, the latest first
};

// The length of the block at source that equals the new file from position on, within the rules of
// the decoder: a block from the old file ends with it; one from the output may run into its own
// bytes only when it starts at least a piece before the end.
std::int64_t MatchLength(const MatchFinder& finder, std::int64_t source, std::int64_t position) {
    const std::int64_t newLeft = finder.newSize - position;
    if (source < 0 || source - finder.oldSize >= position) {
        return 0;
    }
    if (source < finder.oldSize) {
        return CommonPrefix(finder.oldBytes.data() + source, finder.newBytes.data() + position,
                            std::min(newLeft, finder.oldSize - source));
    }
    const std::int64_t start = source - finder.oldSize;
    const std::int64_t distance = position - start;
    const std::int64_t limit = distance < OutputCopyPiece ? std::min(newLeft, distance) : newLeft;
    return CommonPrefix(finder.newBytes.data() + start, finder.newBytes.data() + position, limit);
}

std::uint8_t CombinedByte(const MatchFinder& finder, std::int64_t position) {
    return position < finder.oldSize ? finder.oldBytes[position]
                                     : finder.newBytes[position - finder.oldSize];
}

// A copy costs its two numbers. The literal run it interrupts would cost one more, but most such
// bytes go into the tail of the copy before, whose length many copies share.
bool WorthCopying(const MatchFinder& finder, const DeltaMatch& match) {
    const std::int64_t relative = match.source - finder.recent[0].source;
    return match.length >= WidthOf(match.length) + WidthOf(relative);
}

void IndexNewPositions(MatchFinder& finder, std::int64_t upTo) {
    const std::int64_t last = std::min(upTo, finder.newSize - WindowSize + 1);
    for (; finder.nextIndexed < last; finder.nextIndexed += finder.newIndex.step) {
        EnterPosition(finder.newIndex, finder.newBytes.data(), finder.nextIndexed, NewIndexReach);
    }
}

void Consider(const MatchFinder& finder, std::int64_t source, std::int64_t position,
              DeltaMatch& best) {
    const std::int64_t length = MatchLength(finder, source, position);
    if (length > best.length) {
        best = {position, source, length};
    }
}

// Right after a match: the old bytes a little further on, tried where their first eight bytes fit.
void ConsiderDeletions(const MatchFinder& finder, std::int64_t position, DeltaMatch& best) {
    const std::int64_t from = finder.recent[0].source;
    const std::int64_t sideEnd = from < finder.oldSize ? finder.oldSize : finder.oldSize + position;
    const std::int64_t last = std::min(from + DeletionReach, sideEnd - 8);
    if (position + 8 > finder.newSize) {
        return;
    }
    const std::uint64_t wanted = Load64(finder.newBytes.data() + position);
    for (std::int64_t source = from + 1; source <= last; ++source) {
        const std::uint8_t* bytes = source < finder.oldSize
                                        ? finder.oldBytes.data() + source
                                        : finder.newBytes.data() + (source - finder.oldSize);
        if (Load64(bytes) == wanted) {
            Consider(finder, source, position, best);
        }
    }
}

// The best match that starts at position, or one of length 0. Before the first match the recent
// ends are all at the start, so that the old file's same place is tried.
DeltaMatch BestMatchAt(MatchFinder& finder, std::int64_t position) {
    DeltaMatch best;
    for (const MatchEnd& end : finder.recent) {
        Consider(finder, end.source + (position - end.newPosition), position, best);
        Consider(finder, end.source, position, best);
    }
    if (position == finder.recent[0].newPosition) {
        ConsiderDeletions(finder, position, best);
    }
    if (position + WindowSize <= finder.newSize) {
        const std::uint64_t hash = WindowHash(finder.newBytes.data() + position);
        const std::uint8_t first = finder.newBytes[position];
        const std::int64_t oldCandidate = Candidate(finder.oldIndex, hash, first);
        if (oldCandidate >= 0) {
            Consider(finder, oldCandidate, position, best);
        }
        const std::int64_t newCandidate = Candidate(finder.newIndex, hash, first);
        if (newCandidate >= 0 && position - newCandidate <= NewIndexReach) {
            Consider(finder, finder.oldSize + newCandidate, position, best);
        }
    }
    return best;
}

// Whether a match that starts a little later is so much longer that this byte is better left to
// the previous copy's tail or an insert: each later start must gain more than a copy's numbers
// cost, and a byte more for each byte it waits.
bool LongerMatchFollows(MatchFinder& finder, std::int64_t position, const DeltaMatch& match) {
    for (std::int64_t wait = 1; wait <= LookAhead && position + wait < finder.newSize; ++wait) {
        IndexNewPositions(finder, position + wait);
        if (BestMatchAt(finder, position + wait).length > match.length + LookAheadGain + wait - 1) {
            return true;
        }
    }
    return false;
}

// Takes in the literal bytes before the match that equal those before its source, keeping a block
// from the output within the piece rule.
void GrowBackwards(const MatchFinder& finder, DeltaMatch& match, std::int64_t literalStart) {
    const bool fromOutput = match.source >= finder.oldSize;
    const std::int64_t lowest = fromOutput ? finder.oldSize : 0;
    const std::int64_t distance = match.newPosition - (match.source - finder.oldSize);
    while (match.newPosition > literalStart && match.source > lowest &&
           !(fromOutput && distance < OutputCopyPiece && match.length >= distance) &&
           CombinedByte(finder, match.source - 1) == finder.newBytes[match.newPosition - 1]) {
        --match.newPosition;
        --match.source;
        ++match.length;
    }
}

}  // namespace

std::vector<DeltaMatch> FindMatches(const DeltaInput& oldInput, const DeltaInput& newInput) {
    const std::span<const std::uint8_t> oldBytes = oldInput.bytes;
    const std::span<const std::uint8_t> newBytes = newInput.bytes;
    MatchFinder finder;
    finder.oldBytes = oldBytes;
    finder.newBytes = newBytes;
    finder.oldSize = static_cast<std::int64_t>(oldBytes.size());
    finder.newSize = static_cast<std::int64_t>(newBytes.size());
    finder.oldIndex = MakeIndex(finder.oldSize, finder.oldSize);
    finder.newIndex = MakeIndex(std::min(finder.newSize, NewIndexReach), finder.newSize);
    for (std::int64_t j = 0; j + WindowSize <= finder.oldSize; j += finder.oldIndex.step) {
        EnterPosition(finder.oldIndex, oldBytes.data(), j, finder.oldSize);
    }

    std::vector<DeltaMatch> matches;
    std::int64_t literalStart = 0;
    for (std::int64_t position = 0; position < finder.newSize;) {
        IndexNewPositions(finder, position);
        DeltaMatch match = BestMatchAt(finder, position);
        if (match.length == 0) {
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
        literalStart = match.newPosition + match.length;
        std::copy_backward(finder.recent, finder.recent + RecentMatchCount - 1,
                           finder.recent + RecentMatchCount);
        finder.recent[0] = {match.source + match.length, literalStart};
        position = literalStart;
    }
    return matches;
}
