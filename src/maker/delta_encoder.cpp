// Turning the matches between two versions into the operations of a delta. The encoder follows the
// decoder's state step by step (output size, last copy, tail length and counter), so that every
// copy, tail and insert piece it writes reads only bytes the decoder can reach.
#include "maker/delta_encoder.h"

#include <algorithm>

#include "console/messages.h"
#include "filesupport/checksum.h"
#include "maker/delta_matches.h"

namespace {

constexpr std::int64_t LargestTail = 255;
constexpr std::int64_t LargestPiece = 2 * 255 - 1;
// What is left of a match after a tail ran into it is cheaper as literal bytes below this length.
constexpr std::int64_t ShortestCopy = 4;

struct Emitter {
    std::span<const std::uint8_t> oldBytes;
    std::span<const std::uint8_t> newBytes;
    std::int64_t oldSize = 0;
    std::int64_t newSize = 0;
    std::int64_t largest = 0;  // magnitude limit of a relative offset; sizes always fit
    bool addMode = true;
    std::int64_t tailReload = 0;
    std::int64_t chunkSize = 0;
    // Sizing a delta only: the streams get their lengths, the bytes are not read.
    bool sizeOnly = false;
    DeltaStreamWriter writer;
    // The decoder's state at this point of the delta.
    std::int64_t written = 0;
    std::int64_t lastOffset = 0;
    std::int64_t lastLength = 0;
    std::int64_t tailLength = 0;
    std::int64_t tailCounter = 0;
};

// How a match is to be copied: its number values, its tail and whether the tail length is new.
struct CopyPlan {
    std::int64_t relative = 0;
    std::int64_t length = 0;
    std::int64_t tail = 0;
    bool loadsTail = false;
};

std::uint8_t CombinedByte(const Emitter& e, std::int64_t position) {
    return position < e.oldSize ? e.oldBytes[position] : e.newBytes[position - e.oldSize];
}

// The decoder reads old bytes from the side that holds the last copy's start.
bool OldBytesReadable(const Emitter& e, std::int64_t position, std::int64_t count) {
    if (count <= 0) {
        return true;
    }
    if (e.lastOffset < e.oldSize) {
        return position >= 0 && count <= e.oldSize - position;
    }
    return position >= e.oldSize && count <= e.written - (position - e.oldSize);
}

std::int64_t CountZeros(const std::uint8_t* bytes, std::int64_t count) {
    return std::count(bytes, bytes + count, std::uint8_t{0});
}

// A piece holds differences when the old bytes after the last copy resemble it more than nothing
// does; both forms cost the same here, the differences compress better elsewhere.
void EmitPiece(Emitter& e, std::int64_t oldPosition, std::int64_t piece) {
    if (e.sizeOnly) {
        e.writer.streams[InsertStream].resize(e.writer.streams[InsertStream].size() + piece);
        PutBit(e.writer, BitsA, 1);
        e.written += piece;
        return;
    }
    const std::uint8_t* literal = e.newBytes.data() + e.written;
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
    std::vector<std::uint8_t>& inserts = e.writer.streams[InsertStream];
    inserts.insert(inserts.end(), bytes, bytes + piece);
    PutBit(e.writer, BitsA, useDifferences ? 0 : 1);
    e.written += piece;
}

// The pieces follow the decoder's rule: ChunkSize bytes each, the last taking the remainder.
void EmitInsert(Emitter& e, std::int64_t n) {
    PutNumber(e.writer, -n);
    const std::int64_t base = e.lastOffset + e.lastLength + e.tailLength;
    for (std::int64_t done = 0; done < n; done += e.chunkSize) {
        const std::int64_t rest = n - done;
        const bool last = e.chunkSize <= rest && rest < 2 * e.chunkSize;
        EmitPiece(e, base + done, last ? rest : std::min(e.chunkSize, rest));
        if (last) {
            return;
        }
    }
}

void EmitLiteralUpTo(Emitter& e, std::int64_t end) {
    if (e.written < end) {
        EmitInsert(e, end - e.written);
    }
}

// The tail a copy would take: the literal bytes between its match and the next.
std::int64_t WantedTail(const Emitter& e, const std::vector<DeltaMatch>& matches, std::size_t j) {
    const std::int64_t end = matches[j].newPosition + matches[j].length;
    const std::int64_t next = j + 1 < matches.size() ? matches[j + 1].newPosition : e.newSize;
    return std::clamp<std::int64_t>(next - end, 0, LargestTail);
}

// The longest tail this copy can carry: its old bytes must be readable, and at least one byte of
// the match must go into the copy itself.
std::int64_t TailLimit(const Emitter& e, const DeltaMatch& match) {
    std::int64_t limit = std::min(LargestTail, e.newSize - match.newPosition - 1);
    if (match.source < e.oldSize) {
        return std::min(limit, e.oldSize - match.source - 1);
    }
    return std::min(limit, match.newPosition - (match.source - e.oldSize));
}

// The tail length shared by the copies of a group, within what each of them can carry. A copy
// that wants fewer tail bytes pays a byte for each one more; one that wants more pays an insert for
// the rest, a number of about a byte and a half: the length that costs least is taken.
std::int64_t GroupTail(const Emitter& e, const std::vector<DeltaMatch>& matches, std::size_t j) {
    constexpr std::int64_t ExtraTailByteBits = 8;
    constexpr std::int64_t InsertBits = 12;
    const std::size_t count =
        e.tailReload == 0 ? matches.size() - j : static_cast<std::size_t>(e.tailReload);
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
    plan.relative = match.source - (e.lastOffset + e.lastLength);
    if (plan.relative > e.largest || -plan.relative > e.largest) {
        return false;
    }
    const std::int64_t limit = TailLimit(e, match);
    plan.loadsTail = e.tailCounter == 0;
    if (plan.loadsTail) {
        plan.tail = std::min(GroupTail(e, matches, j), limit);
    } else if (e.tailLength > limit) {
        return false;
    } else {
        plan.tail = e.tailLength;
    }
    plan.length = std::min(match.length, e.newSize - match.newPosition - plan.tail);
    if (match.source < e.oldSize) {
        plan.length = std::min(plan.length, e.oldSize - match.source - plan.tail);
    }
    return true;
}

void EmitCopy(Emitter& e, const DeltaMatch& match, const CopyPlan& plan) {
    PutNumber(e.writer, plan.length);
    PutNumber(e.writer, plan.relative);
    if (plan.loadsTail) {
        PutByte(e.writer, ControlStream, static_cast<std::uint8_t>(plan.tail));
        e.tailLength = plan.tail;
        e.tailCounter = e.tailReload;
    }
    --e.tailCounter;
    e.lastOffset = match.source;
    e.lastLength = plan.length;
    e.written += plan.length;
    for (std::int64_t i = 0; i < e.tailLength && e.sizeOnly; ++i) {
        PutByte(e.writer, TailStream, 0);
    }
    for (std::int64_t i = 0; i < e.tailLength && !e.sizeOnly; ++i) {
        const std::uint8_t wanted = e.newBytes[e.written + i];
        const std::uint8_t old = CombinedByte(e, e.lastOffset + e.lastLength + i);
        PutByte(e.writer, TailStream, e.addMode ? static_cast<std::uint8_t>(wanted - old) : wanted);
    }
    e.written += e.tailLength;
}

// A match loses its start where a tail already wrote it. Its copy and tail cover the rest of it, or
// more; what was not copied stays literal.
void EmitMatch(Emitter& e, const std::vector<DeltaMatch>& matches, std::size_t j) {
    DeltaMatch match = matches[j];
    const std::int64_t covered = std::max<std::int64_t>(0, e.written - match.newPosition);
    match.newPosition += covered;
    match.source += covered;
    match.length -= covered;
    CopyPlan plan;
    if (match.length < ShortestCopy || !PlanCopy(e, matches, j, match, plan)) {
        return;
    }
    EmitLiteralUpTo(e, match.newPosition);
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
    e.sizeOnly = sizeOnly;
    e.oldBytes = oldInput.bytes;
    e.newBytes = newInput.bytes;
    e.oldSize = static_cast<std::int64_t>(oldInput.bytes.size());
    e.newSize = static_cast<std::int64_t>(newInput.bytes.size());
    e.writer.addressRange = AddressRangeOf(e.oldSize, e.newSize, options.DeltaFlags);
    e.largest = LargestMagnitude(e.writer.addressRange);
    e.addMode = (options.DeltaFlags & DeltaFlagLiteralTails) == 0;
    e.tailReload = tailReload;
    e.chunkSize = options.ChunkSize;
    for (std::size_t j = 0; j < matches.size(); ++j) {
        EmitMatch(e, matches, j);
    }
    EmitLiteralUpTo(e, e.newSize);
    return std::move(e.writer);
}

std::int64_t StreamBytes(const DeltaStreamWriter& writer) {
    std::int64_t total = 0;
    for (const std::vector<std::uint8_t>& stream : writer.streams) {
        total += static_cast<std::int64_t>(stream.size());
    }
    return total;
}

}  // namespace

VersionRecords EncodeDelta(const DeltaInput& oldInput, const DeltaInput& newInput,
                           const ExclusionWindow& oldWindow, const DeltaOptions& options) {
    if (options.ChunkSize == 0) {
        FatalText("A delta's chunk size must be 1 to 255.");
    }
    // Sizes, offsets and lengths are signed 32-bit values in the container and the decoder.
    if (oldInput.bytes.size() > 0x7FFFFFFF || newInput.bytes.size() > 0x7FFFFFFF) {
        FatalText("Files of 2 GiB or more cannot be patched.");
    }
    const std::vector<DeltaMatch> matches = FindMatches(oldInput, newInput);
    // Copies whose edits are alike are cheapest with one tail length for many; copies that differ,
    // each with its own. Every choice is tried on the same matches, the smallest kept.
    std::uint16_t tailReload = options.TailReload;
    if (options.ChooseTailReload) {
        std::int64_t smallest =
            StreamBytes(EmitDelta(oldInput, newInput, options, tailReload, matches, true));
        for (const std::uint16_t choice : TailReloadChoices) {
            const std::int64_t size =
                StreamBytes(EmitDelta(oldInput, newInput, options, choice, matches, true));
            if (size < smallest) {
                smallest = size;
                tailReload = choice;
            }
        }
    }
    DeltaStreamWriter writer = EmitDelta(oldInput, newInput, options, tailReload, matches, false);

    VersionRecords delta;
    delta.Window = oldWindow;
    delta.Record.SourceChecksum = BytesChecksum(oldInput, oldWindow);
    // Both files were read all over by the lookups and the tails; the next delta has its own.
    GiveBackPages(oldInput, 0, static_cast<std::int64_t>(oldInput.bytes.size()));
    GiveBackPages(newInput, 0, static_cast<std::int64_t>(newInput.bytes.size()));
    delta.Record.SourceSize = static_cast<std::int32_t>(oldInput.bytes.size());
    delta.Record.TailReload = tailReload;
    delta.Record.DeltaFlags = options.DeltaFlags;
    delta.Record.ChunkSize = options.ChunkSize;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        delta.Record.StreamLengths[i] = static_cast<std::int32_t>(writer.streams[i].size());
        delta.Streams[i] = std::move(writer.streams[i]);
    }
    return delta;
}

namespace {

// The checksum of a range, in pieces whose pages are given back as it goes.
std::uint32_t RangeChecksum(const DeltaInput& input, std::int64_t begin, std::int64_t end,
                            std::uint32_t crc) {
    for (std::int64_t at = begin; at < end; at += GiveBackInterval) {
        const std::int64_t piece = std::min(GiveBackInterval, end - at);
        crc = CrcUpdate(input.bytes.data() + at, piece, crc);
        GiveBackPages(input, at, piece);
    }
    return crc;
}

}  // namespace

std::uint32_t BytesChecksum(const DeltaInput& input, const ExclusionWindow& window) {
    const auto size = static_cast<std::int64_t>(input.bytes.size());
    if (window.windowLength == 0) {
        return RangeChecksum(input, 0, size, 0xFFFFFFFF);
    }
    const std::int64_t start = std::clamp<std::int64_t>(window.windowOffset, 0, size);
    const std::int64_t resume =
        std::clamp<std::int64_t>(start + std::int64_t{window.windowLength}, start, size);
    return RangeChecksum(input, resume, size, RangeChecksum(input, 0, start, 0xFFFFFFFF));
}

void GiveBackPages(const DeltaInput& input, std::int64_t offset, std::int64_t length) {
    if (input.mapping != nullptr) {
        platform::ReleaseMappedPages(*input.mapping, offset, length);
    }
}
