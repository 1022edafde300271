// Decoding one delta: copies from the old version and from the output, tails after copies, and
// inserts in pieces, driven by the numbers of the control stream and the two bit streams.
#include "engine/delta_decoder.h"

#include <algorithm>
#include <cstring>

#include "console/messages.h"
#include "container/delta_format.h"
#include "container/entry_header.h"
#include "container/patch_reading.h"
#include "engine/delta_combined_source.h"
#include "engine/delta_streams.h"
#include "engine/kept_results.h"
#include "engine/target_install.h"
#include "filesupport/checksum.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"

namespace {

constexpr std::int64_t StreamBufferSize = std::int64_t{64} << 10;
// An insert piece is at most 2 * 255 - 1 bytes, a tail at most 255.
constexpr std::int64_t PieceBufferSize = 513;

std::uint8_t StreamBuffers[DeltaStreamCount][StreamBufferSize];
StreamReader Streams[DeltaStreamCount];
std::uint8_t NewBytes[PieceBufferSize];
std::uint8_t OldBytes[PieceBufferSize];

// A bit stream's bits not used yet, lowest first. Up to eight bytes are taken at a time, but a byte
// only once every bit before it is used: the stream runs out exactly where reading it a byte at a
// time would.
struct BitSupply {
    std::uint64_t Bits = 0;
    int Count = 0;
};

// The state of one delta. Positions and counts are kept wide, so that no sum of 32-bit fields
// wraps.
struct DeltaState {
    std::int64_t OldSize = 0;
    std::int64_t OutputRoom = 0;  // bytes the step may still write
    std::int64_t AddressRange = 0;
    bool AddMode = false;
    std::int64_t TailReload = 0;
    std::int64_t ChunkSize = 0;
    std::int64_t LastOffset = 0;
    std::int64_t LastLength = 0;
    std::int64_t TailLength = 0;
    std::int64_t TailCounter = 0;
    BitSupply BitsOfA;
    BitSupply BitsOfB;
};

DeltaState Delta;
std::uint32_t LastOutputChecksum = CrcStart;

std::uint8_t TakeControlByte() {
    std::uint8_t byte;
    if (!ReadStreamByte(Streams[ControlStream], byte)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return byte;
}

// The next count bytes of a data stream, mostly where they lie in its buffer, so that an insert's
// or a tail's bytes are copied only into the output.
const std::uint8_t* TakeStreamBytes(DeltaStream stream, std::int64_t count) {
    const std::uint8_t* bytes = TakeStreamBytes(Streams[stream], count, NewBytes);
    if (bytes == nullptr) {
        FatalMessage(MessageId::PatchReadFailed);
    }
    return bytes;
}

void TakeBitBytes(DeltaStream stream, BitSupply& supply) {
    constexpr std::int64_t WordBytes = sizeof supply.Bits;
    const std::int64_t count = std::min(StreamBytesLeft(Streams[stream]), WordBytes);
    std::uint8_t bytes[WordBytes];
    if (count == 0 || !ReadStreamBytes(Streams[stream], bytes, count)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    supply.Bits = 0;
    for (std::int64_t i = count - 1; i >= 0; --i) {
        supply.Bits = supply.Bits << 8 | bytes[i];
    }
    supply.Count = static_cast<int>(8 * count);
}

int ReadBit(DeltaStream stream) {
    BitSupply& supply = stream == BitsA ? Delta.BitsOfA : Delta.BitsOfB;
    if (supply.Count == 0) {
        TakeBitBytes(stream, supply);
    }
    const int bit = static_cast<int>(supply.Bits & 1);
    supply.Bits >>= 1;
    --supply.Count;
    return bit;
}

// One to four bytes, most significant first; the range of the delta decides which flag bits exist.
std::int32_t ReadNumber() {
    const int sign = ReadBit(BitsB);
    std::uint32_t magnitude = TakeControlByte();
    if (Delta.AddressRange > NumberWidthLimits[0] && ReadBit(BitsB) == 1) {
        magnitude = magnitude << 8 | TakeControlByte();
        if (Delta.AddressRange > NumberWidthLimits[1] && ReadBit(BitsA) == 1) {
            magnitude = magnitude << 8 | TakeControlByte();
            if (Delta.AddressRange > NumberWidthLimits[2] && ReadBit(BitsA) == 1) {
                magnitude = magnitude << 8 | TakeControlByte();
            }
        }
    }
    // Sizes and offsets stay below 2^31; a larger magnitude can only come from a damaged patch.
    if (magnitude >= 0x80000000u) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    const auto value = static_cast<std::int32_t>(magnitude);
    return sign == 1 ? -value : value;
}

// A step writes at most the size of the version it produces: an operation that would write past it
// can only come from a damaged patch, and ends the run before any of its bytes is written. An
// operation that has its room writes all of it or ends the run.
void RequireRoomFor(std::int64_t count) {
    if (count > Delta.OutputRoom) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    Delta.OutputRoom -= count;
}

// Old bytes come from the side that holds the last copy's start, wherever position lies.
const std::uint8_t* OldBytesAt(std::int64_t position, std::int64_t count) {
    if (Delta.LastOffset < Delta.OldSize) {
        const std::uint8_t* old = SourceBytesAt(position, count, OldBytes);
        if (old == nullptr) {
            FatalMessage(MessageId::SourceReadFailed);
        }
        return old;
    }
    const std::uint8_t* old = OutputBytesAt(position - Delta.OldSize, count, OldBytes);
    if (old == nullptr) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return old;
}

void WriteSums(const std::uint8_t* differences, const std::uint8_t* old, std::int64_t count) {
    if (!AppendSum(differences, old, count)) {
        FatalMessage(MessageId::PatchedFileWriteFailed);
    }
}

void WriteNewBytes(const std::uint8_t* bytes, std::int64_t count) {
    if (!AppendOutput(bytes, count)) {
        FatalMessage(MessageId::PatchedFileWriteFailed);
    }
}

// The tail continues the copied block: its old bytes are read even when the tail is literal.
void WriteTail() {
    const std::uint8_t* old = OldBytesAt(Delta.LastOffset + Delta.LastLength, Delta.TailLength);
    const std::uint8_t* bytes = TakeStreamBytes(TailStream, Delta.TailLength);
    if (Delta.AddMode) {
        WriteSums(bytes, old, Delta.TailLength);
    } else {
        // Taken all the same, so that old bytes that the mapped file cannot supply count as a
        // failed read of the source.
        if (old != OldBytes) {
            std::memcpy(OldBytes, old, static_cast<std::size_t>(Delta.TailLength));
        }
        WriteNewBytes(bytes, Delta.TailLength);
    }
}

void Copy(std::int32_t length) {
    const std::int32_t relative = ReadNumber();
    const std::int64_t offset = Delta.LastOffset + Delta.LastLength + relative;
    if (Delta.TailCounter == 0) {
        Delta.TailLength = TakeControlByte();
        Delta.TailCounter = Delta.TailReload;
    }
    --Delta.TailCounter;
    RequireRoomFor(length + Delta.TailLength);
    Delta.LastOffset = offset;
    Delta.LastLength = length;
    if (!CopyBlock(offset, length)) {
        FatalMessage(MessageId::PatchedFileWriteFailed);
    }
    if (Delta.TailLength > 0) {
        WriteTail();
    }
}

// Pieces of ChunkSize bytes, the last one taking the remainder; each piece's mode bit says whether
// it holds differences to the old bytes after the last copy and its tail.
void Insert(std::int64_t n) {
    RequireRoomFor(n);
    const std::int64_t chunk = Delta.ChunkSize;
    const std::int64_t base = Delta.LastOffset + Delta.LastLength + Delta.TailLength;
    for (std::int64_t done = 0; done < n; done += chunk) {
        const std::int64_t rest = n - done;
        const bool last = chunk <= rest && rest < 2 * chunk;
        const std::int64_t piece = last ? rest : std::min(chunk, rest);
        const std::uint8_t* bytes = TakeStreamBytes(InsertStream, piece);
        if (ReadBit(BitsA) == 0) {
            WriteSums(bytes, OldBytesAt(base + done, piece), piece);
        } else {
            WriteNewBytes(bytes, piece);
        }
        if (last) {
            return;
        }
    }
}

std::int64_t ControlBytesLeft() {
    return StreamBytesLeft(Streams[ControlStream]);
}

// The file's progress moves on as the output is written out, a piece at a time.
void DecodeOperations() {
    while (ControlBytesLeft() > 0) {
        const std::int32_t value = ReadNumber();
        if (value == 0) {
            --Delta.TailCounter;
        } else if (value > 0) {
            Copy(value);
        } else {
            Insert(-static_cast<std::int64_t>(value));
        }
    }
}

// The streams are read where they lie in the buffered patch, one after another from dataOffset.
// Streams that run past its end can only come from a damaged patch and end the run before anything
// is decoded; the read position is left after them, where the walk of the entries expects it.
void StartStreams(const VersionRecord& record, std::int64_t dataOffset) {
    std::int64_t start = dataOffset;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        const std::int64_t length = std::max<std::int32_t>(0, record.StreamLengths[i]);
        StartStreamReader(Streams[i], BufferedPatch, start, length, StreamBuffers[i],
                          StreamBufferSize, HeldPatchBody);
        start += length;
    }
    if (!BufferedPatch.IsOpen || start > BufferedPatchSize()) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    SetPatchReadPosition(start);
}

bool SourceMatches(const VersionRecord& record, const ExclusionWindow& window) {
    if (Delta.OldSize != record.SourceSize) {
        return false;
    }
    const std::uint8_t* whole = LoadWholeSource();
    const std::uint32_t checksum =
        whole != nullptr
            ? BufferChecksum(whole, Delta.OldSize, window.windowOffset, window.windowLength)
            : SourceChecksum(window);
    return checksum == record.SourceChecksum && SourceReadsSucceeded();
}

// A temporary file, or the partial file of the place where the result goes; either is marked for
// the clean-up at once.
void CreateStepOutput() {
    StepOutputBesideTarget = false;
    if (StepOutputPlace != nullptr && !StepOutputKeptBesidePlace) {
        CreatePartialResult(*StepOutputPlace, OutputFile);
        OutputFileOpen = true;
        return;
    }
    if (StepOutputPlace != nullptr && CreateKeptPartial(*StepOutputPlace, OutputFile)) {
        StepOutputBesideTarget = true;
        OutputFileOpen = true;
        return;
    }
    if (!CreateTempFile(OutputFile)) {
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    OutputFileOpen = true;
    RememberStepOutput(OutputFile.Name);
}

}  // namespace

const InstallPlace* StepOutputPlace = nullptr;
bool StepOutputKeptBesidePlace = false;
bool StepOutputBesideTarget = false;
bool StepOutputIsKept = false;

bool ApplyVersionStep(const VersionRecord& record, std::int64_t dataOffset, const TreeFile& source,
                      const ExclusionWindow& window, std::int32_t expectedOutputSize,
                      bool tolerateMissingSource, bool verifySource, std::string& outputTempPath) {
    if (!OpenForReading(source, OldFile)) {
        if (tolerateMissingSource) {
            return false;
        }
        FatalMessage(MessageId::SourceOpenFailed);
    }
    OldFileOpen = true;
    Delta = DeltaState{};
    Delta.OldSize = std::max<std::int64_t>(0, FileSizeOf(OldFile));
    Delta.OutputRoom = expectedOutputSize;
    StartCombinedSource(Delta.OldSize, expectedOutputSize, CurrentEntry.NewWindow,
                        StepOutputPlace != nullptr || StepOutputIsKept, HeldPatchBodySize);
    // Where the old version takes its memory from the cache, a body held in memory goes to its
    // file first, as it would have gone there from the start.
    if (!SourceLeavesRoomFor(HeldPatchBodySize) && !MoveHeldPatchBodyToFile()) {
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    if (verifySource) {
        WatchChainStart(OldFile);
    }
    if (verifySource && !SourceMatches(record, window)) {
        CleanUpStep();
        return false;
    }
    Delta.AddressRange = (record.DeltaFlags & DeltaFlagSumRange) != 0
                             ? Delta.OldSize + expectedOutputSize
                             : std::max<std::int64_t>(Delta.OldSize, expectedOutputSize);
    Delta.AddMode = (record.DeltaFlags & DeltaFlagLiteralTails) == 0;
    Delta.TailReload = record.TailReload;
    Delta.ChunkSize = record.ChunkSize;

    CreateStepOutput();
    outputTempPath = OutputFile.Name;
    StartStreams(record, dataOffset);

    DecodeOperations();
    // Bytes that the old file could not supply were taken as zeros: the output is not the version.
    if (!SourceReadsSucceeded()) {
        FatalMessage(MessageId::SourceReadFailed);
    }
    if (!FlushOutput()) {
        FatalMessage(MessageId::PatchedFileWriteFailed);
    }
    EndCombinedSource();
    LastOutputChecksum = OutputChecksum();
    HandOverStepOutput();
    CleanUpStep();
    return true;
}

std::uint32_t StepOutputChecksum() {
    return LastOutputChecksum;
}
