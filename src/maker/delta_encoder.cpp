// Turning the matches between two versions into the operations of a delta. The encoder follows the
// decoder's state step by step (output size, last copy, tail length and counter), so that every
// copy, tail and insert piece it writes reads only bytes the decoder can reach.
#include "maker/delta_encoder.h"

#include <algorithm>
#include <limits>

#include "console/messages.h"
#include "filesupport/checksum.h"
#include "maker/body_compression.h"
#include "maker/delta_matches.h"

namespace {

constexpr std::int64_t LargestTail = 255;
constexpr std::int64_t LargestPiece = 2 * 255 - 1;
// What is left of a match after a tail ran into it is cheaper as literal bytes below this length.
constexpr std::int64_t ShortestCopy = 4;

struct Emitter {
    std::span<const std::uint8_t> OldBytes;
    std::span<const std::uint8_t> NewBytes;
    std::int64_t OldSize = 0;
    std::int64_t NewSize = 0;
    std::int64_t Largest = 0;  // magnitude limit of a relative offset; sizes always fit
    bool AddMode = true;
    std::int64_t TailReload = 0;
    std::int64_t ChunkSize = 0;
    // Sizing a delta only: the streams get their lengths, the bytes are not read.
    bool SizeOnly = false;
    DeltaStreamWriter Writer;
    // The decoder's state at this point of the delta.
    std::int64_t Written = 0;
    std::int64_t LastOffset = 0;
    std::int64_t LastLength = 0;
    std::int64_t TailLength = 0;
    std::int64_t TailCounter = 0;
};

// How a match is to be copied: its number values, its tail and whether the tail length is new.
struct CopyPlan {
    std::int64_t Relative = 0;
    std::int64_t Length = 0;
    std::int64_t Tail = 0;
    bool LoadsTail = false;
};

std::uint8_t CombinedByte(const Emitter& e, std::int64_t position) {
    return position < e.OldSize ? e.OldBytes[position] : e.NewBytes[position - e.OldSize];
}

// The decoder reads old bytes from the side that holds the last copy's start.
bool OldBytesReadable(const Emitter& e, std::int64_t position, std::int64_t count) {
    if (count <= 0) {
        return true;
    }
    if (e.LastOffset < e.OldSize) {
        return position >= 0 && count <= e.OldSize - position;
    }
    return position >= e.OldSize && count <= e.Written - (position - e.OldSize);
}

std::int64_t CountZeros(const std::uint8_t* bytes, std::int64_t count) {
    return std::count(bytes, bytes + count, std::uint8_t{0});
}

// A piece holds differences when the old bytes after the last copy resemble it more than nothing
// does; both forms cost the same here, the differences compress better elsewhere.
void EmitPiece(Emitter& e, std::int64_t oldPosition, std::int64_t piece) {
    if (e.SizeOnly) {
        e.Writer.Streams[InsertStream].resize(e.Writer.Streams[InsertStream].size() + piece);
        PutBit(e.Writer, BitsA, 1);
        e.Written += piece;
        return;
    }
    const std::uint8_t* literal = e.NewBytes.data() + e.Written;
    std::uint8_t differences[LargestPiece];
    bool useDifferences = false;
    if (OldBytesReadable(e, oldPosition, piece)) {
        for (std::int64_t i = 0; i < piece; ++i) {
            differences[i] =
                static_cast<std::uint8_t>(literal[i] - CombinedByte(e, oldPosition + i));
        }
        useDifferences = CountZeros(differences, piece) > CountZeros(literal, piece);
    }
    const std::uint8_t* bytes = useDifferences ? differences : literal;
    std::vector<std::uint8_t>& inserts = e.Writer.Streams[InsertStream];
    inserts.insert(inserts.end(), bytes, bytes + piece);
    PutBit(e.Writer, BitsA, useDifferences ? 0 : 1);
    e.Written += piece;
}

// The pieces follow the decoder's rule: ChunkSize bytes each, the last taking the remainder.
void EmitInsert(Emitter& e, std::int64_t n) {
    PutNumber(e.Writer, -n);
    const std::int64_t base = e.LastOffset + e.LastLength + e.TailLength;
    for (std::int64_t done = 0; done < n; done += e.ChunkSize) {
        const std::int64_t rest = n - done;
        const bool last = e.ChunkSize <= rest && rest < 2 * e.ChunkSize;
        EmitPiece(e, base + done, last ? rest : std::min(e.ChunkSize, rest));
        if (last) {
            return;
        }
    }
}

void EmitLiteralUpTo(Emitter& e, std::int64_t end) {
    if (e.Written < end) {
        EmitInsert(e, end - e.Written);
    }
}

// The tail a copy would take: the literal bytes between its match and the next.
std::int64_t WantedTail(const Emitter& e, const std::vector<DeltaMatch>& matches, std::size_t j) {
    const std::int64_t end = matches[j].NewPosition + matches[j].Length;
    const std::int64_t next = j + 1 < matches.size() ? matches[j + 1].NewPosition : e.NewSize;
    return std::clamp<std::int64_t>(next - end, 0, LargestTail);
}

// The longest tail this copy can carry: its old bytes must be readable, and at least one byte of
// the match must go into the copy itself.
std::int64_t TailLimit(const Emitter& e, const DeltaMatch& match) {
    std::int64_t limit = std::min(LargestTail, e.NewSize - match.NewPosition - 1);
    if (match.Source < e.OldSize) {
        return std::min(limit, e.OldSize - match.Source - 1);
    }
    return std::min(limit, match.NewPosition - (match.Source - e.OldSize));
}

// The tail length shared by the copies of a group, within what each of them can carry. A copy
// that wants fewer tail bytes pays a byte for each one more; one that wants more pays an insert for
// the rest, a number of about a byte and a half: the length that costs least is taken.
std::int64_t GroupTail(const Emitter& e, const std::vector<DeltaMatch>& matches, std::size_t j) {
    constexpr std::int64_t ExtraTailByteBits = 8;
    constexpr std::int64_t InsertBits = 12;
    const std::size_t count =
        e.TailReload == 0 ? matches.size() - j : static_cast<std::size_t>(e.TailReload);
    std::int64_t wanting[LargestTail + 1] = {};
    std::int64_t limit = LargestTail;
    std::int64_t copies = 0;
    for (std::size_t k = j; k < matches.size() && k - j < count; ++k, ++copies) {
        ++wanting[WantedTail(e, matches, k)];
        limit = std::min(limit, TailLimit(e, matches[k]));
    }
    // Walking the lengths up: the copies wanting less pay one byte more at each step, those
    // wanting exactly the length stop paying for an insert.
    std::int64_t best = 0;
    std::int64_t wantingLess = 0;
    std::int64_t wantingMore = copies - wanting[0];
    std::int64_t cost = InsertBits * wantingMore;
    std::int64_t bestCost = cost;
    for (std::int64_t tail = 1; tail <= limit; ++tail) {
        wantingLess += wanting[tail - 1];
        wantingMore -= wanting[tail];
        cost = cost + ExtraTailByteBits * wantingLess - InsertBits * wanting[tail];
        if (cost < bestCost) {
            bestCost = cost;
            best = tail;
        }
    }
    return best;
}

// False when the decoder's state does not let the match be copied: an offset too far for a number,
// or a fixed tail length the match cannot carry.
bool PlanCopy(const Emitter& e, const std::vector<DeltaMatch>& matches, std::size_t j,
              const DeltaMatch& match, CopyPlan& plan) {
    plan = CopyPlan{};
    plan.Relative = match.Source - (e.LastOffset + e.LastLength);
    if (plan.Relative > e.Largest || -plan.Relative > e.Largest) {
        return false;
    }
    const std::int64_t limit = TailLimit(e, match);
    plan.LoadsTail = e.TailCounter == 0;
    if (plan.LoadsTail) {
        plan.Tail = std::min(GroupTail(e, matches, j), limit);
    } else if (e.TailLength > limit) {
        return false;
    } else {
        plan.Tail = e.TailLength;
    }
    plan.Length = std::min(match.Length, e.NewSize - match.NewPosition - plan.Tail);
    if (match.Source < e.OldSize) {
        plan.Length = std::min(plan.Length, e.OldSize - match.Source - plan.Tail);
    }
    return true;
}

void EmitCopy(Emitter& e, const DeltaMatch& match, const CopyPlan& plan) {
    PutNumber(e.Writer, plan.Length);
    PutNumber(e.Writer, plan.Relative);
    if (plan.LoadsTail) {
        PutByte(e.Writer, ControlStream, static_cast<std::uint8_t>(plan.Tail));
        e.TailLength = plan.Tail;
        e.TailCounter = e.TailReload;
    }
    --e.TailCounter;
    e.LastOffset = match.Source;
    e.LastLength = plan.Length;
    e.Written += plan.Length;
    for (std::int64_t i = 0; i < e.TailLength && e.SizeOnly; ++i) {
        PutByte(e.Writer, TailStream, 0);
    }
    for (std::int64_t i = 0; i < e.TailLength && !e.SizeOnly; ++i) {
        const std::uint8_t wanted = e.NewBytes[e.Written + i];
        const std::uint8_t old = CombinedByte(e, e.LastOffset + e.LastLength + i);
        PutByte(e.Writer, TailStream, e.AddMode ? static_cast<std::uint8_t>(wanted - old) : wanted);
    }
    e.Written += e.TailLength;
}

// A match loses its start where a tail already wrote it. Its copy and tail cover the rest of it, or
// more; what was not copied stays literal.
void EmitMatch(Emitter& e, const std::vector<DeltaMatch>& matches, std::size_t j) {
    DeltaMatch match = matches[j];
    const std::int64_t covered = std::max<std::int64_t>(0, e.Written - match.NewPosition);
    match.NewPosition += covered;
    match.Source += covered;
    match.Length -= covered;
    CopyPlan plan;
    if (match.Length < ShortestCopy || !PlanCopy(e, matches, j, match, plan)) {
        return;
    }
    EmitLiteralUpTo(e, match.NewPosition);
    EmitCopy(e, match, plan);
}

std::int64_t AddressRangeOf(std::int64_t oldSize, std::int64_t newSize, std::uint8_t flags) {
    return (flags & DeltaFlagSumRange) != 0 ? oldSize + newSize : std::max(oldSize, newSize);
}

// The delta's streams from the matches, with this many copies sharing each tail length; sized
// only, the streams have the right lengths and no bytes of the inputs are read.
DeltaStreamWriter EmitDelta(const DeltaInput& oldInput, const DeltaInput& newInput,
                            const DeltaOptions& options, std::uint16_t tailReload,
                            const std::vector<DeltaMatch>& matches, bool sizeOnly) {
    Emitter e;
    e.SizeOnly = sizeOnly;
    e.OldBytes = oldInput.Bytes;
    e.NewBytes = newInput.Bytes;
    e.OldSize = static_cast<std::int64_t>(oldInput.Bytes.size());
    e.NewSize = static_cast<std::int64_t>(newInput.Bytes.size());
    e.Writer.AddressRange = AddressRangeOf(e.OldSize, e.NewSize, options.DeltaFlags);
    e.Largest = LargestMagnitude(e.Writer.AddressRange);
    e.AddMode = (options.DeltaFlags & DeltaFlagLiteralTails) == 0;
    e.TailReload = tailReload;
    e.ChunkSize = options.ChunkSize;
    for (std::size_t j = 0; j < matches.size(); ++j) {
        EmitMatch(e, matches, j);
    }
    EmitLiteralUpTo(e, e.NewSize);
    return std::move(e.Writer);
}

std::int64_t StreamBytes(const DeltaStreamWriter& writer) {
    std::int64_t total = 0;
    for (const std::vector<std::uint8_t>& stream : writer.Streams) {
        total += static_cast<std::int64_t>(stream.size());
    }
    return total;
}

// Machine code and most other binary data hold zero bytes all over; text holds almost none.
constexpr std::int64_t TextZeroBytesPerMille = 1;

bool LooksLikeText(std::span<const std::uint8_t> bytes) {
    const auto zeros = static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), 0));
    return zeros * 1000 <= TextZeroBytesPerMille * static_cast<std::int64_t>(bytes.size());
}

// The streams one after the other, as the body holds them.
std::int64_t RankedBytes(const DeltaStreamWriter& writer, DeltaRanking ranking) {
    if (ranking == DeltaRanking::StreamBytes) {
        return StreamBytes(writer);
    }
    std::vector<std::uint8_t> body;
    for (const std::vector<std::uint8_t>& stream : writer.Streams) {
        body.insert(body.end(), stream.begin(), stream.end());
    }
    return EstimatedCompressedLength(body);
}

struct EncodedDelta {
    DeltaStreamWriter Writer;
    std::uint16_t TailReload = 0;
    std::uint8_t DeltaFlags = 0;
    std::int64_t RankedSize = 0;  // what the delta takes in the body, as far as the ranking knows
    std::int64_t StreamSize = 0;  // the bytes of its streams
};

// The delta of the matches. Copies whose edits are alike are cheapest with one tail length for
// many; copies that differ, each with its own: every tail reload is tried on the same matches, the
// smallest kept.
EncodedDelta EncodeMatches(const DeltaInput& oldInput, const DeltaInput& newInput,
                           const DeltaOptions& options, const std::vector<DeltaMatch>& matches) {
    EncodedDelta encoded;
    encoded.TailReload = options.TailReload;
    encoded.DeltaFlags = options.DeltaFlags;
    if (options.ChooseTailReload) {
        std::int64_t smallest =
            StreamBytes(EmitDelta(oldInput, newInput, options, encoded.TailReload, matches, true));
        for (const std::uint16_t choice : TailReloadChoices) {
            const std::int64_t size =
                StreamBytes(EmitDelta(oldInput, newInput, options, choice, matches, true));
            if (size < smallest) {
                smallest = size;
                encoded.TailReload = choice;
            }
        }
    }
    encoded.Writer = EmitDelta(oldInput, newInput, options, encoded.TailReload, matches, false);
    encoded.RankedSize = RankedBytes(encoded.Writer, options.Ranking);
    encoded.StreamSize = StreamBytes(encoded.Writer);
    return encoded;
}

// An estimate ranks each delta alone, the body is compressed whole and harder: estimates this
// close do not tell which takes less there, and the encoding of fewer bytes is kept.
constexpr std::int64_t EstimateUncertainty = 3;

bool KeepSmaller(EncodedDelta& best, EncodedDelta&& candidate) {
    const bool clearlySmaller = candidate.RankedSize + EstimateUncertainty < best.RankedSize;
    // Written so that the first candidate, ranked against no delta yet (the largest size), cannot
    // overflow.
    const bool alike = candidate.RankedSize - EstimateUncertainty <= best.RankedSize;
    if (clearlySmaller || (alike && candidate.StreamSize < best.StreamSize)) {
        best = std::move(candidate);
        return true;
    }
    return false;
}

}  // namespace

VersionRecords EncodeDelta(const DeltaInput& oldInput, const DeltaInput& newInput,
                           const ExclusionWindow& oldWindow, const DeltaOptions& options) {
    if (options.ChunkSize == 0) {
        FatalText("A delta's chunk size must be 1 to 255.");
    }
    // Sizes, offsets and lengths are signed 32-bit values in the container and the decoder.
    if (oldInput.Bytes.size() > 0x7FFFFFFF || newInput.Bytes.size() > 0x7FFFFFFF) {
        FatalText("Files of 2 GiB or more cannot be patched.");
    }
    // The delta is encoded from the matches found under each rule set of its kind, and from
    // those matches with the short ones in an alignment dropped; in machine code, from both also
    // with each change of alignment moved back to where the moved block starts. The one that takes
    // least in the body is kept.
    const bool text = LooksLikeText(newInput.Bytes);
    const std::span<const MatchRules> candidates =
        text ? std::span<const MatchRules>(TextMatchRules)
             : std::span<const MatchRules>(CodeMatchRules);
    EncodedDelta encoded;
    encoded.RankedSize = std::numeric_limits<std::int64_t>::max();
    std::vector<DeltaMatch> kept;  // the matches of the encoding kept
    const auto consider = [&](std::vector<DeltaMatch>&& matches) {
        if (KeepSmaller(encoded, EncodeMatches(oldInput, newInput, options, matches))) {
            kept = std::move(matches);
        }
    };
    for (const MatchRules& rules : candidates) {
        std::vector<DeltaMatch> found = FindMatches(oldInput, newInput, rules);
        std::vector<DeltaMatch> wholeBlocks = DropShortAlignedMatches(found, WholeBlocksOnly);
        // Text is left to the short window, which finds its moved lines from their start.
        if (!text) {
            consider(StartAlignmentsEarlier(oldInput, newInput, found));
            consider(StartAlignmentsEarlier(oldInput, newInput, wholeBlocks));
        }
        consider(std::move(found));
        consider(std::move(wholeBlocks));
    }
    if (text && options.ChooseTailForm && (options.DeltaFlags & DeltaFlagLiteralTails) == 0) {
        DeltaOptions literalTails = options;
        literalTails.DeltaFlags |= DeltaFlagLiteralTails;
        KeepSmaller(encoded, EncodeMatches(oldInput, newInput, literalTails, kept));
    }
    const std::uint16_t tailReload = encoded.TailReload;
    DeltaStreamWriter& writer = encoded.Writer;

    VersionRecords delta;
    delta.Window = oldWindow;
    delta.Record.SourceChecksum = BytesChecksum(oldInput, oldWindow);
    // Both files were read all over by the lookups and the tails; the next delta has its own.
    GiveBackPages(oldInput, 0, static_cast<std::int64_t>(oldInput.Bytes.size()));
    GiveBackPages(newInput, 0, static_cast<std::int64_t>(newInput.Bytes.size()));
    delta.Record.SourceSize = static_cast<std::int32_t>(oldInput.Bytes.size());
    delta.Record.TailReload = tailReload;
    delta.Record.DeltaFlags = encoded.DeltaFlags;
    delta.Record.ChunkSize = options.ChunkSize;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        delta.Record.StreamLengths[i] = static_cast<std::int32_t>(writer.Streams[i].size());
        delta.Streams[i] = std::move(writer.Streams[i]);
    }
    return delta;
}

namespace {

// The checksum of a range, in pieces whose pages are given back as it goes.
std::uint32_t RangeChecksum(const DeltaInput& input, std::int64_t begin, std::int64_t end,
                            std::uint32_t crc) {
    for (std::int64_t at = begin; at < end; at += GiveBackInterval) {
        const std::int64_t piece = std::min(GiveBackInterval, end - at);
        crc = CrcUpdate(input.Bytes.data() + at, piece, crc);
        GiveBackPages(input, at, piece);
    }
    return crc;
}

}  // namespace

std::uint32_t BytesChecksum(const DeltaInput& input, const ExclusionWindow& window) {
    const auto size = static_cast<std::int64_t>(input.Bytes.size());
    if (window.windowLength == 0) {
        return RangeChecksum(input, 0, size, 0xFFFFFFFF);
    }
    const std::int64_t start = std::clamp<std::int64_t>(window.windowOffset, 0, size);
    const std::int64_t resume =
        std::clamp<std::int64_t>(start + std::int64_t{window.windowLength}, start, size);
    return RangeChecksum(input, resume, size, RangeChecksum(input, 0, start, 0xFFFFFFFF));
}

void GiveBackPages(const DeltaInput& input, std::int64_t offset, std::int64_t length) {
    if (input.Mapping != nullptr) {
        platform::ReleaseMappedPages(*input.Mapping, offset, length);
    }
}
