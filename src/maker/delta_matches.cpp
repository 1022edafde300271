// Greedy match finding over hash chains of every position of the old file and of the new file's
// written part: at every literal position the continuation of the last matches and the chained
// candidates are measured, and the longest worthwhile one is taken, unless going on in the last
// match's alignment is about as good, or a much longer one starts a few bytes later; it is grown
// backwards into the literal bytes before it.
#include "maker/delta_matches.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "container/delta_format.h"

namespace {

constexpr std::uint32_t NoPosition = 0xFFFFFFFF;
// Inputs of up to this many positions index every one; larger ones every second, fourth or eighth,
// so that an index costs at most 4 bytes for each of this many positions.
constexpr std::int64_t DenseIndexPositions = std::int64_t{1} << 26;
constexpr std::int64_t LargestSampleStep = 8;
// How many earlier positions of a window's hash a lookup measures, the latest first: in files of
// many repeats the best block is seldom the latest.
constexpr int ChainDepth = 16;
// The chains, not the heads, tell positions of one hash apart: a head for every two positions
// (a power of two below that) is enough; fewer heads mix more hashes into each chain, which makes
// lookups slower.
constexpr int PositionsPerHeadBits = 1;
// A match this long ends a lookup: a longer one would save little beside it.
constexpr std::int64_t LongEnough = 4096;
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
// stays small whatever the file's size: what lies farther back is mostly in the old file as well.
constexpr std::int64_t NewIndexReach = std::int64_t{4} << 20;

// Every entered position of an input, chained to the one before it with the same hash. The links
// are a ring: a position's link stays until as many positions as the ring holds were entered after
// it, which for the old file is never.
struct HashChain {
    std::vector<std::uint32_t> Heads;  // by hash: the latest entered position, divided by the step
    std::vector<std::uint32_t> Links;  // by position: the entry before it of the same hash
    int Shift = 64;
    std::int64_t WindowSize = LongWindow;
    std::int64_t Step = 1;
    std::int64_t NextEntry = 0;  // the next position to enter
    std::int64_t RunStart = 0;   // where the windows of one repeated byte began, if one goes on
};

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The high bits are the well mixed ones, which the chains' heads take.
std::uint64_t WindowHash(const std::uint8_t* p, std::int64_t windowSize) {
    if (windowSize == ShortWindow) {
        return Load64(p) * 0x9E3779B97F4A7C15ull;
    }
    const std::uint64_t mixed = std::rotl(Load64(p) * 0x9E3779B97F4A7C15ull, 31) ^ Load64(p + 8);
    return mixed * 0xC2B2AE3D27D4EB4Full;
}

bool SameWindow(const std::uint8_t* a, const std::uint8_t* b, std::int64_t windowSize) {
    return std::memcmp(a, b, static_cast<std::size_t>(windowSize)) == 0;
}

// A chain for an input of size bytes that holds the links of the last reach positions.
HashChain MakeChain(std::int64_t size, std::int64_t reach, std::int64_t windowSize) {
    HashChain chain;
    chain.WindowSize = windowSize;
    while (chain.Step < LargestSampleStep && size / chain.Step > DenseIndexPositions) {
        chain.Step *= 2;
    }
    const std::int64_t positions = std::max<std::int64_t>(std::min(size, reach) / chain.Step, 1024);
    const int bits =
        std::bit_width(static_cast<std::uint64_t>(positions)) - 1 - PositionsPerHeadBits;
    chain.Heads.assign(std::size_t{1} << bits, NoPosition);
    chain.Shift = 64 - bits;
    chain.Links.assign(static_cast<std::size_t>(std::min(size, reach) / chain.Step + 1),
                       NoPosition);
    return chain;
}

std::uint32_t& LinkOf(HashChain& chain, std::int64_t position) {
    return chain.Links[static_cast<std::size_t>(position / chain.Step) % chain.Links.size()];
}

std::uint32_t LinkOf(const HashChain& chain, std::int64_t position) {
    return chain.Links[static_cast<std::size_t>(position / chain.Step) % chain.Links.size()];
}

// Whether the link of an entered position is still in the ring.
bool LinkKept(const HashChain& chain, std::int64_t position) {
    return chain.NextEntry - position <= static_cast<std::int64_t>(chain.Links.size()) * chain.Step;
}

// Enters the positions below upTo whose windows lie in the bytes. Inside a run of one repeated byte
// only one position of each output piece is entered: a lookup then reaches the start of a long run,
// from which a copy may overlap its own output without a limit, instead of a chain of its last few
// positions.
void EnterPositions(HashChain& chain, std::span<const std::uint8_t> bytes, std::int64_t upTo) {
    const std::int64_t last =
        std::min(upTo, static_cast<std::int64_t>(bytes.size()) - chain.WindowSize + 1);
    for (; chain.NextEntry < last; chain.NextEntry += chain.Step) {
        const std::int64_t position = chain.NextEntry;
        const std::uint8_t* window = bytes.data() + position;
        const bool inRun = position >= chain.Step && window[0] == window[-chain.Step] &&
                           SameWindow(window, window - chain.Step, chain.WindowSize);
        if (!inRun) {
            chain.RunStart = position;
        } else if ((position - chain.RunStart) % OutputCopyPiece >= chain.Step) {
            continue;
        }
        std::uint32_t& head = chain.Heads[WindowHash(window, chain.WindowSize) >> chain.Shift];
        LinkOf(chain, position) = head;
        head = static_cast<std::uint32_t>(position / chain.Step);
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
    std::int64_t Source = 0;
    std::int64_t NewPosition = 0;
};

struct MatchFinder {
    std::span<const std::uint8_t> OldBytes;
    std::span<const std::uint8_t> NewBytes;
    std::int64_t OldSize = 0;
    std::int64_t NewSize = 0;
    HashChain OldChain;
    HashChain NewChain;
    MatchRules Rules;
    MatchEnd Recent[RecentMatchCount];  // where the last matches ended, the latest first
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
        return CommonPrefix(finder.OldBytes.data() + source, finder.NewBytes.data() + position,
                            std::min(newLeft, finder.OldSize - source));
    }
    const std::int64_t start = source - finder.OldSize;
    const std::int64_t distance = position - start;
    const std::int64_t limit = distance < OutputCopyPiece ? std::min(newLeft, distance) : newLeft;
    return CommonPrefix(finder.NewBytes.data() + start, finder.NewBytes.data() + position, limit);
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

// Whether the match is worth more than going on with the last match's alignment: bytes that equal
// the old bytes there become differences of zero after its copy. A match in that alignment is.
bool BeatsAlignment(const MatchFinder& finder, const DeltaMatch& match) {
    const std::int64_t aligned =
        finder.Recent[0].Source + (match.NewPosition - finder.Recent[0].NewPosition);
    if (aligned == match.Source) {
        return true;
    }
    const std::int64_t sideEnd =
        aligned < finder.OldSize ? finder.OldSize : finder.OldSize + match.NewPosition;
    const std::int64_t count = std::min(match.Length, sideEnd - aligned);
    std::int64_t equal = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        equal +=
            CombinedByte(finder, aligned + i) == finder.NewBytes[match.NewPosition + i] ? 1 : 0;
    }
    return match.Length > equal + finder.Rules.AlignmentGain;
}

// Of two matches of one length, the one whose offset takes fewer bytes.
void Consider(const MatchFinder& finder, std::int64_t source, std::int64_t position,
              DeltaMatch& best) {
    const std::int64_t length = MatchLength(finder, source, position);
    const std::int64_t from = finder.Recent[0].Source;
    if (length > best.Length || (length == best.Length && length > 0 &&
                                 WidthOf(source - from) < WidthOf(best.Source - from))) {
        best = {position, source, length};
    }
}

// Whether the block at source can be at least as long as the best: a cheap test of the byte that
// a match at least as long must have, before the whole block is measured.
bool MayReachBest(const MatchFinder& finder, std::int64_t source, std::int64_t position,
                  const DeltaMatch& best) {
    if (best.Length == 0) {
        return true;
    }
    const std::int64_t last = best.Length - 1;
    const std::int64_t sideEnd =
        source < finder.OldSize ? finder.OldSize : finder.OldSize + finder.NewSize;
    return source + last < sideEnd &&
           CombinedByte(finder, source + last) == finder.NewBytes[position + last];
}

// The entered positions of a window's hash, the latest first while their links are kept, measured
// as blocks at base plus the position.
void ConsiderChain(const MatchFinder& finder, const HashChain& chain, std::uint64_t hash,
                   std::int64_t base, std::int64_t position, DeltaMatch& best) {
    std::uint32_t entry = chain.Heads[hash >> chain.Shift];
    for (int depth = 0; depth < ChainDepth && entry != NoPosition && best.Length < LongEnough;
         ++depth) {
        const std::int64_t entered = std::int64_t{entry} * chain.Step;
        if (!LinkKept(chain, entered)) {
            return;
        }
        if (MayReachBest(finder, base + entered, position, best)) {
            Consider(finder, base + entered, position, best);
        }
        entry = LinkOf(chain, entered);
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
    if (position + finder.Rules.WindowSize <= finder.NewSize) {
        const std::uint64_t hash =
            WindowHash(finder.NewBytes.data() + position, finder.Rules.WindowSize);
        ConsiderChain(finder, finder.OldChain, hash, 0, position, best);
        ConsiderChain(finder, finder.NewChain, hash, finder.OldSize, position, best);
    }
    return best;
}

// Whether a match that starts a little later is so much longer that this byte is better left to
// the previous copy's tail or an insert: each later start must gain more than a copy's numbers
// cost, and a byte more for each byte it waits.
bool LongerMatchFollows(MatchFinder& finder, std::int64_t position, const DeltaMatch& match) {
    for (std::int64_t wait = 1; wait <= LookAhead && position + wait < finder.NewSize; ++wait) {
        EnterPositions(finder.NewChain, finder.NewBytes, position + wait);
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

std::vector<DeltaMatch> FindMatches(const DeltaInput& oldInput, const DeltaInput& newInput,
                                    const MatchRules& rules) {
    const std::span<const std::uint8_t> oldBytes = oldInput.Bytes;
    const std::span<const std::uint8_t> newBytes = newInput.Bytes;
    MatchFinder finder;
    finder.OldBytes = oldBytes;
    finder.NewBytes = newBytes;
    finder.OldSize = static_cast<std::int64_t>(oldBytes.size());
    finder.NewSize = static_cast<std::int64_t>(newBytes.size());
    finder.Rules = rules;
    finder.OldChain = MakeChain(finder.OldSize, finder.OldSize, rules.WindowSize);
    finder.NewChain = MakeChain(finder.NewSize, NewIndexReach, rules.WindowSize);
    EnterPositions(finder.OldChain, oldBytes, finder.OldSize);

    std::vector<DeltaMatch> matches;
    std::int64_t literalStart = 0;
    for (std::int64_t position = 0; position < finder.NewSize;) {
        EnterPositions(finder.NewChain, finder.NewBytes, position);
        DeltaMatch match = BestMatchAt(finder, position);
        if (match.Length == 0) {
            ++position;
            continue;
        }
        if (!BeatsAlignment(finder, match) || LongerMatchFollows(finder, position, match)) {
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

std::vector<DeltaMatch> DropShortAlignedMatches(const std::vector<DeltaMatch>& matches,
                                                std::int64_t shortestKept) {
    std::vector<DeltaMatch> kept;
    std::int64_t alignment = 0;  // source less new position of the last kept match
    for (const DeltaMatch& match : matches) {
        if (match.Source - match.NewPosition == alignment && match.Length < shortestKept) {
            continue;
        }
        kept.push_back(match);
        alignment = match.Source - match.NewPosition;
    }
    return kept;
}

namespace {

// The shortest run of equal bytes that a moved alignment starts a copy with.
constexpr std::int64_t ShortestStartingRun = 4;

bool EqualInAlignment(std::span<const std::uint8_t> oldBytes,
                      std::span<const std::uint8_t> newBytes, std::int64_t alignment,
                      std::int64_t position) {
    const std::int64_t source = position + alignment;
    return source >= 0 && source < static_cast<std::int64_t>(oldBytes.size()) &&
           oldBytes[static_cast<std::size_t>(source)] ==
               newBytes[static_cast<std::size_t>(position)];
}

// Where between begin and match's start the match's alignment starts to beat the one before:
// the start of the stretch up to the match that holds the most more bytes equal in the new
// alignment than in the old; the match's own start when there is none.
std::int64_t BestAlignmentStart(std::span<const std::uint8_t> oldBytes,
                                std::span<const std::uint8_t> newBytes, std::int64_t before,
                                const DeltaMatch& match, std::int64_t begin) {
    const std::int64_t after = match.Source - match.NewPosition;
    std::int64_t gain = 0;
    std::int64_t bestGain = 0;
    std::int64_t best = match.NewPosition;
    for (std::int64_t position = match.NewPosition - 1; position >= begin; --position) {
        gain += (EqualInAlignment(oldBytes, newBytes, after, position) ? 1 : 0) -
                (EqualInAlignment(oldBytes, newBytes, before, position) ? 1 : 0);
        if (gain > bestGain) {
            bestGain = gain;
            best = position;
        }
    }
    return best;
}

// The first run of at least ShortestStartingRun equal bytes in the alignment from start on that
// ends before end, or one of length 0.
DeltaMatch FirstRun(std::span<const std::uint8_t> oldBytes, std::span<const std::uint8_t> newBytes,
                    std::int64_t alignment, std::int64_t start, std::int64_t end) {
    std::int64_t run = 0;
    for (std::int64_t position = start; position < end; ++position) {
        run = EqualInAlignment(oldBytes, newBytes, alignment, position) ? run + 1 : 0;
        if (run == ShortestStartingRun) {
            std::int64_t length = run;
            const std::int64_t first = position + 1 - run;
            while (first + length < end &&
                   EqualInAlignment(oldBytes, newBytes, alignment, first + length)) {
                ++length;
            }
            return {first, first + alignment, length};
        }
    }
    return {};
}

}  // namespace

std::vector<DeltaMatch> StartAlignmentsEarlier(const DeltaInput& oldInput,
                                               const DeltaInput& newInput,
                                               const std::vector<DeltaMatch>& matches) {
    const std::span<const std::uint8_t> oldBytes = oldInput.Bytes;
    const std::span<const std::uint8_t> newBytes = newInput.Bytes;
    const auto oldSize = static_cast<std::int64_t>(oldBytes.size());
    std::vector<DeltaMatch> moved;
    std::int64_t alignment = 0;  // source less new position of the last match
    std::int64_t end = 0;        // where the last match ended
    for (const DeltaMatch& match : matches) {
        const std::int64_t matchAlignment = match.Source - match.NewPosition;
        if (match.Source < oldSize && matchAlignment != alignment && end < match.NewPosition) {
            const std::int64_t start =
                BestAlignmentStart(oldBytes, newBytes, alignment, match, end);
            const DeltaMatch run =
                FirstRun(oldBytes, newBytes, matchAlignment, start, match.NewPosition);
            if (run.Length > 0) {
                moved.push_back(run);
            }
        }
        moved.push_back(match);
        alignment = match.Source >= oldSize ? alignment : matchAlignment;
        end = match.NewPosition + match.Length;
    }
    return moved;
}
