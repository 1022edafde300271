// The delta decoder: numbers, copies from both sides, tails, insert pieces, the files of a step,
// and every way a step can fail.
#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <csignal>
#include <functional>

#include "console/progress.h"
#include "engine/delta_combined_source.h"
#include "filesupport/checksum.h"
#include "support/version_step_fixture.h"

namespace {

const char* const Corrupted = "Error, patch is corrupted!";
const char* const WritingFailed = "Error, writing patched file failed!";
const char* const SourceReadFailed = "Error, reading source file failed!";
const char* const PatchReadFailed = "Error, reading patchfile failed!";
const char* const BufferingFailed = "Error, buffering patchdata in temp files failed!";

// Operations written by hand into the five streams. The number layout of the writer is pinned down
// by the worked delta (encoder tests) and by the raw bits of NumberWidthsFollowTheAddressRange.
struct Script {
    DeltaStreamWriter w;
    std::int64_t lastEnd = 0;  // LastOffset + LastLength, for CopyWithTail
};

Script ScriptWithRange(std::int64_t range) {
    Script script;
    script.w.AddressRange = range;
    return script;
}

void Copy(Script& s, std::int64_t length, std::int64_t relative) {
    PutNumber(s.w, length);
    PutNumber(s.w, relative);
}

void LoadTail(Script& s, std::uint8_t tailLength) {
    PutByte(s.w, ControlStream, tailLength);
}

void TailBytes(Script& s, const std::string& bytes) {
    for (char byte : bytes) {
        PutByte(s.w, TailStream, static_cast<std::uint8_t>(byte));
    }
}

// A copy of length bytes at the offset, old version first, then the output, and its tail.
void CopyWithTail(Script& s, std::int64_t offset, std::int64_t length, const std::string& tail) {
    Copy(s, length, offset - s.lastEnd);
    LoadTail(s, static_cast<std::uint8_t>(tail.size()));
    TailBytes(s, tail);
    s.lastEnd = offset + length;
}

// One mode bit per piece: 0 differences, 1 literal.
void Insert(Script& s, const std::string& bytes, const std::vector<int>& modes) {
    PutNumber(s.w, -static_cast<std::int64_t>(bytes.size()));
    for (char byte : bytes) {
        PutByte(s.w, InsertStream, static_cast<std::uint8_t>(byte));
    }
    for (int mode : modes) {
        PutBit(s.w, BitsA, mode);
    }
}

void Zero(Script& s) {
    PutNumber(s.w, 0);
}

// A zero magnitude with the sign bit set.
void MinusZero(Script& s) {
    PutBit(s.w, BitsB, 1);
    PutByte(s.w, ControlStream, 0);
    if (s.w.AddressRange > 255) {
        PutBit(s.w, BitsB, 0);
    }
}

StepInput InputOf(Script& s, const std::string& oldBytes, std::int32_t expectedSize,
                  std::uint8_t flags, std::uint16_t tailReload, std::uint8_t chunkSize = 255) {
    StepInput input;
    input.OldBytes = oldBytes;
    input.ExpectedSize = expectedSize;
    input.Record.DeltaFlags = flags;
    input.Record.TailReload = tailReload;
    input.Record.ChunkSize = chunkSize;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        input.Streams[i] = s.w.Streams[i];
    }
    return input;
}

std::vector<std::uint8_t> Bits(const std::vector<int>& bits) {
    DeltaStreamWriter writer;
    for (int bit : bits) {
        PutBit(writer, BitsA, bit);
    }
    return writer.Streams[BitsA];
}

std::string AddBytes(const std::string& a, const std::string& b) {
    std::string sum = a;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] = static_cast<char>(a[i] + b[i]);
    }
    return sum;
}

// The bytes a forward copy of length bytes from position p of out appends, one at a time.
void ForwardCopy(std::string& out, std::size_t p, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(out[p + i]);
    }
}

// A limit on the size of the files this process writes, so that a write fails in the middle.
constexpr std::int64_t NoFileSizeLimit = -1;
#if defined(_WIN32)
// Windows limits no file's size: the cases that need it are tested on Linux.
constexpr bool FileSizeCanBeLimited = false;
void LimitFileSize(std::int64_t) {}
#else
constexpr bool FileSizeCanBeLimited = true;
void LimitFileSize(std::int64_t bytes) {
    if (bytes != NoFileSizeLimit) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
}
#endif

// What the temporary directory holds after a death test. On POSIX its child is a fork that shares
// this process's buffered patch, and the child's clean-up deletes it; on Windows the child is a new
// run of the test program, with work files of its own, and this process's buffered patch stays.
#if defined(_WIN32)
const std::vector<std::string> LeftAfterADeathTest = {"VNX0.tmp"};
#else
const std::vector<std::string> LeftAfterADeathTest = {};
#endif

// Whether the old version can be mapped: Windows reads it through the cache.
#if defined(_WIN32)
constexpr bool OldVersionsCanBeMapped = false;
#else
constexpr bool OldVersionsCanBeMapped = true;
#endif

using DeltaDecoderTest = VersionStepTest;
using DeltaDecoderDeathTest = VersionStepTest;

// Two literal inserts, "xyz" and "pq", whose numbers take the widest form the range allows and then
// a shorter one; a flag bit read too many or too few changes a magnitude and the decode fails.
TEST_F(DeltaDecoderTest, NumberWidthsFollowTheAddressRange) {
    struct Case {
        const char* name;
        std::int64_t oldSize;
        std::int32_t expectedSize;
        std::uint8_t flags;
        std::vector<std::uint8_t> control;
        std::vector<int> bitsB;
        std::vector<int> bitsA;
    };
    const Case cases[] = {
        {"255: one byte", 255, 5, 0, {3, 2}, {1, 1}, {1, 1}},
        {"256: two bytes", 256, 5, 0, {0, 3, 2}, {1, 1, 1, 0}, {1, 1}},
        {"65535: two bytes", 10, 65535, 0, {0, 3, 2}, {1, 1, 1, 0}, {1, 1}},
        {"65536: three bytes", 10, 65536, 0, {0, 0, 3, 0, 2}, {1, 1, 1, 1}, {1, 1, 0, 1}},
        {"16777215: three bytes", 10, 16777215, 0, {0, 0, 3, 2}, {1, 1, 1, 0}, {1, 1, 1}},
        {"16777216: four bytes",
         10,
         16777216,
         0,
         {0, 0, 0, 3, 0, 0, 2},
         {1, 1, 1, 1},
         {1, 1, 1, 1, 0, 1}},
        {"sum 200 + 100 is above 255",
         200,
         100,
         DeltaFlagSumRange,
         {0, 3, 2},
         {1, 1, 1, 0},
         {1, 1}},
        {"larger of 200 and 100 is not", 200, 100, 0, {3, 2}, {1, 1}, {1, 1}},
        // Summed in 32 bits, this range would wrap to a negative value and allow one byte only.
        {"sum with 2^31 - 1 needs no wrap",
         300,
         0x7FFFFFFF,
         DeltaFlagSumRange,
         {0, 0, 0, 3, 0, 0, 2},
         {1, 1, 1, 1},
         {1, 1, 1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepInput input;
        input.OldBytes = Pattern(static_cast<std::size_t>(c.oldSize), 1);
        input.ExpectedSize = c.expectedSize;
        input.Record.DeltaFlags = c.flags;
        input.Record.ChunkSize = 255;
        input.Streams[ControlStream] = c.control;
        input.Streams[BitsA] = Bits(c.bitsA);
        input.Streams[BitsB] = Bits(c.bitsB);
        input.Streams[InsertStream] = AsVector("xyzpq");
        const StepResult result = Decode(input);
        ASSERT_TRUE(result.Produced);
        EXPECT_EQ(result.Output, "xyzpq");
    }
}

// A magnitude of 2^31 - 1 is read (and the copy fails as outside the data); 2^31 is refused.
TEST_F(DeltaDecoderDeathTest, MagnitudesStayBelowTwoToThe31) {
    StepInput input;
    input.OldBytes = "old";
    input.ExpectedSize = 0x7FFFFFFF;
    input.Record.ChunkSize = 255;
    input.Streams[BitsB] = Bits({0, 1, 0, 0});
    input.Streams[BitsA] = Bits({1, 1, 0});
    input.Streams[ControlStream] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0};
    Prepare(input);
    EXPECT_EXIT(RunPrepared(input), testing::ExitedWithCode(1), WritingFailed);

    input.Streams[ControlStream] = {0x80, 0x00, 0x00, 0x00, 0, 0};
    Prepare(input);
    EXPECT_EXIT(RunPrepared(input), testing::ExitedWithCode(1), Corrupted);
}

TEST_F(DeltaDecoderTest, TailReloadZeroKeepsTheFirstTailLengthForEveryCopy) {
    const std::string old = Pattern(100, 2);
    Script s = ScriptWithRange(100);
    Copy(s, 10, 0);
    LoadTail(s, 2);
    TailBytes(s, "ab");
    Copy(s, 5, 20);  // from 10 + 20 = 30
    TailBytes(s, "cd");
    Copy(s, 3, -35);  // from 35 - 35 = 0
    TailBytes(s, "ef");
    StepInput input = InputOf(s, old, 100, DeltaFlagLiteralTails, 0);
    const StepResult result = Decode(input);
    ASSERT_TRUE(result.Produced);
    EXPECT_EQ(result.Output,
              old.substr(0, 10) + "ab" + old.substr(30, 5) + "cd" + old.substr(0, 3) + "ef");
}

TEST_F(DeltaDecoderTest, TailReloadOneLoadsATailLengthAfterEveryCopysNumbers) {
    const std::string old = Pattern(100, 3);
    Script s = ScriptWithRange(100);
    Copy(s, 10, 0);
    LoadTail(s, 1);
    TailBytes(s, "a");
    Copy(s, 5, 3);  // from 13
    LoadTail(s, 0);
    Copy(s, 4, 0);  // from 18
    LoadTail(s, 2);
    TailBytes(s, "bc");
    StepInput input = InputOf(s, old, 100, DeltaFlagLiteralTails, 1);
    const StepResult result = Decode(input);
    ASSERT_TRUE(result.Produced);
    EXPECT_EQ(result.Output,
              old.substr(0, 10) + "a" + old.substr(13, 5) + old.substr(18, 4) + "bc");
}

// With TailReload 2, a zero value that brings the counter to exactly 0 makes the next copy load a
// tail length; one more, or a zero value at 0 (also one written with the sign bit set), takes the
// counter below 0 and the tail length stays for the rest of the delta.
TEST_F(DeltaDecoderTest, ZeroValuesCountTheTailCounterDown) {
    const std::string old = Pattern(100, 4);
    {
        Script s = ScriptWithRange(100);
        Copy(s, 10, 0);  // loads, counter 1
        LoadTail(s, 1);
        TailBytes(s, "a");
        Zero(s);        // counter 0
        Copy(s, 5, 0);  // from 10; loads, counter 1
        LoadTail(s, 2);
        TailBytes(s, "bc");
        StepInput input = InputOf(s, old, 100, DeltaFlagLiteralTails, 2);
        const StepResult result = Decode(input);
        ASSERT_TRUE(result.Produced);
        EXPECT_EQ(result.Output, old.substr(0, 10) + "a" + old.substr(10, 5) + "bc");
    }
    {
        Script s = ScriptWithRange(100);
        Copy(s, 10, 0);  // loads, counter 1
        LoadTail(s, 1);
        TailBytes(s, "a");
        Zero(s);        // 0
        MinusZero(s);   // -1
        Copy(s, 5, 0);  // no load, -2
        TailBytes(s, "b");
        Copy(s, 5, 0);  // no load, -3
        TailBytes(s, "c");
        Copy(s, 5, 0);
        TailBytes(s, "d");
        StepInput input = InputOf(s, old, 100, DeltaFlagLiteralTails, 2);
        const StepResult result = Decode(input);
        ASSERT_TRUE(result.Produced);
        EXPECT_EQ(result.Output, old.substr(0, 10) + "a" + old.substr(10, 5) + "b" +
                                     old.substr(15, 5) + "c" + old.substr(20, 5) + "d");
    }
}

// An insert of n zero bytes whose pieces alternate between differences (they show the old bytes)
// and literal (they show zeros), then a literal "Z" whose mode bit follows the pieces' bits.
TEST_F(DeltaDecoderTest, InsertsSplitIntoPiecesOfChunkSize) {
    const std::string old = Pattern(200, 5);
    const struct {
        std::size_t n;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {19, {19}},     {20, {20}},     {39, {39}},         {40, {20, 20}},
        {45, {20, 25}}, {59, {20, 39}}, {60, {20, 20, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Script s = ScriptWithRange(200);
        std::vector<int> modes;
        std::string expected;
        std::size_t start = 0;
        for (std::size_t k = 0; k < c.pieces.size(); ++k) {
            modes.push_back(static_cast<int>(k % 2));
            expected +=
                k % 2 == 0 ? old.substr(start, c.pieces[k]) : std::string(c.pieces[k], '\0');
            start += c.pieces[k];
        }
        Insert(s, std::string(c.n, '\0'), modes);
        Insert(s, "Z", {1});
        StepInput input = InputOf(s, old, 200, 0, 0, 20);
        const StepResult result = Decode(input);
        ASSERT_TRUE(result.Produced);
        EXPECT_EQ(result.Output, expected + "Z");
    }
}

// Differences after a copy and its tail (in add mode) refer to the old bytes after both; a second
// insert refers to the same place, since only a copy moves it.
TEST_F(DeltaDecoderTest, ConsecutiveInsertsTakeOldBytesFromTheSamePlace) {
    const std::string old = Pattern(100, 6);
    Script s = ScriptWithRange(100);
    Copy(s, 10, 5);
    LoadTail(s, 2);
    TailBytes(s, "\x01\x02");
    Insert(s, "abc", {0});
    Insert(s, "defg", {0});
    StepInput input = InputOf(s, old, 100, 0, 0);
    const StepResult result = Decode(input);
    ASSERT_TRUE(result.Produced);
    EXPECT_EQ(result.Output, old.substr(5, 10) + AddBytes("\x01\x02", old.substr(15, 2)) +
                                 AddBytes("abc", old.substr(17, 3)) +
                                 AddBytes("defg", old.substr(17, 4)));
}

// After the 3000-byte old file has been copied, a block starting `back` bytes before the end of the
// output; it succeeds exactly when back >= min(length, 1000).
StepInput OutputSideCopy(const std::string& old, std::int64_t back, std::int64_t length) {
    Script s = ScriptWithRange(65535);
    Copy(s, 3000, 0);
    LoadTail(s, 0);
    Copy(s, length, 3000 - back);
    return InputOf(s, old, 8000, 0, 0);
}

TEST_F(DeltaDecoderTest, CopiesFromTheOutputRepeatWhatTheyOverlap) {
    const std::string old = Pattern(3000, 7);
    const struct {
        std::int64_t back;
        std::int64_t length;
    } cases[] = {{1000, 2500}, {10, 10}, {999, 999}, {1000, 1001}, {3000, 1}, {2000, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " from " << c.back << " before the end");
        StepInput input = OutputSideCopy(old, c.back, c.length);
        const StepResult result = Decode(input);
        ASSERT_TRUE(result.Produced);
        std::string expected = old;
        ForwardCopy(expected, static_cast<std::size_t>(3000 - c.back),
                    static_cast<std::size_t>(c.length));
        EXPECT_EQ(result.Output, expected);
    }
}

TEST_F(DeltaDecoderDeathTest, CopiesFromTheOutputFailWhenAPieceIsNotYetWritten) {
    const std::string old = Pattern(3000, 7);
    const struct {
        std::int64_t back;
        std::int64_t length;
    } cases[] = {{10, 20}, {999, 1000}, {999, 5000}, {0, 1}, {-1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " from " << c.back << " before the end");
        StepInput input = OutputSideCopy(old, c.back, c.length);
        Prepare(input);
        EXPECT_EXIT(RunPrepared(input), testing::ExitedWithCode(1), WritingFailed);
    }
}

#if !defined(_WIN32)
// The progress clock, asked as the first MiB of the output is written out: the file loses it.
std::uint32_t ShortenTheOutput() {
    EXPECT_EQ(ftruncate(static_cast<int>(OutputFile.Native.Value), 0), 0);
    return 0;
}

// Output that the file no longer holds when it is read back (the file shortened under the
// decoder) is a failed read, through the mapping as through the window: never bytes that the file
// does not hold.
TEST_F(DeltaDecoderDeathTest, OutputTheFileCannotGiveBackFailsTheStep) {
    const std::int64_t mib = std::int64_t{1} << 20;
    const std::string old = Pattern(static_cast<std::size_t>(mib), 17);
    Script s = ScriptWithRange(4 * mib);
    CopyWithTail(s, 0, mib, "");
    CopyWithTail(s, mib, 2 * mib, "");  // the first MiB of the output, twice
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "through the window");
        MapWrittenOutput = mapped;
        StepInput input = InputOf(s, old, static_cast<std::int32_t>(3 * mib), 0, 1);
        Prepare(input);
        EXPECT_EXIT(
            {
                // Progress is asked about only on a terminal.
                const PseudoTerminal terminal = OpenPseudoTerminal();
                dup2(terminal.Slave, STDOUT_FILENO);
                ForgetOutputRoute();
                BeginFileProgress();
                ProgressTick = ShortenTheOutput;
                RunPrepared(input);
            },
            testing::ExitedWithCode(1), WritingFailed);
    }
    MapWrittenOutput = true;
}
#endif

// Output far larger than the decoder's buffers: blocks read back from the written file, through its
// mapping and through the window, repeats of a short distance across the buffer's flushes, and
// tails and differences taken from the output.
TEST_F(DeltaDecoderTest, LargeOutputsMatchAByteByByteModel) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "through the window");
        MapWrittenOutput = mapped;
        const std::size_t mib = std::size_t{1} << 20;
        const std::string old = Pattern(mib, 8);
        const std::int64_t oldSize = static_cast<std::int64_t>(old.size());
        const auto range = static_cast<std::int32_t>(17 * mib);
        Script s = ScriptWithRange(range);
        std::string expected = old;
        auto copyFromOutput = [&](std::size_t p, std::size_t length, const std::string& tail) {
            CopyWithTail(s, oldSize + static_cast<std::int64_t>(p),
                         static_cast<std::int64_t>(length), tail);
            ForwardCopy(expected, p, length);
            expected += AddBytes(tail, expected.substr(p + length, tail.size()));
        };
        CopyWithTail(s, 0, oldSize, "");
        copyFromOutput(0, 5 * mib, "");                       // repeats the first MiB
        copyFromOutput(expected.size() - 1000, 5 * mib, "");  // repeats 1000 bytes across flushes
        copyFromOutput(100, 3 * mib, "\x05\x06\x07");         // tail from far back in the file
        Insert(s, "diff", {0});  // differences to the output after that block and its tail
        expected += AddBytes("diff", expected.substr(100 + 3 * mib + 3, 4));
        copyFromOutput(expected.size() - 4 * mib - 17, 2 * mib + 3, "\x01");
        StepInput input = InputOf(s, old, range, 0, 1);
        ExpectDecodesTo(input, expected);
    }
    MapWrittenOutput = true;
}

// The streams share the one buffered patch and each is read from it in pieces of its own: with
// thousands of copies, tails and one-byte insert pieces, the control, mode-bit, insert and tail
// streams each take many pieces, in turns, and every one must go on where it stopped.
TEST_F(DeltaDecoderTest, StreamsLongerThanTheirBuffersAreReadInTurns) {
    const std::string old = Pattern(4096, 14);
    const std::string inserted = Pattern(48 * 20000, 15);
    const std::string tails = Pattern(8 * 20000, 16);
    const auto range = static_cast<std::int32_t>(2 << 20);
    Script s = ScriptWithRange(range);
    std::string expected;
    for (std::size_t i = 0; i < 20000; ++i) {
        const std::string piece = inserted.substr(48 * i, 48);
        Insert(s, piece, std::vector<int>(piece.size(), 1));
        expected += piece;
        const std::size_t offset = i * 37 % 4000;
        const std::size_t length = 1 + i % 29;
        const std::string tail = tails.substr(8 * i, 8);
        CopyWithTail(s, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length), tail);
        expected += old.substr(offset, length) + tail;
    }
    for (int stream : {ControlStream, BitsA, InsertStream, TailStream}) {
        ASSERT_GT(s.w.Streams[stream].size(), std::size_t{64} << 10) << stream;
    }
    StepInput input = InputOf(s, old, range, DeltaFlagLiteralTails, 1, 1);
    ExpectDecodesTo(input, expected);
}

// A buffered patch held in memory decodes as its file does: tails, literal and summed insert
// pieces, one of them across the end of the output buffer with its old bytes there. Where
// the old version is read through its cache, which needs the memory, the held bytes go to the
// file first; where it is mapped, they stay held.
TEST_F(DeltaDecoderTest, HeldStreamsDecodeAsTheirFile) {
    const std::size_t mib = std::size_t{1} << 20;
    const std::string old = Pattern(9 * mib, 21);
    const std::int64_t oldSize = static_cast<std::int64_t>(old.size());
    Script s = ScriptWithRange(oldSize);
    CopyWithTail(s, 4096, mib - 202, "\x07\x08");
    std::string expected =
        old.substr(4096, mib - 202) + AddBytes("\x07\x08", old.substr(4096 + mib - 202, 2));
    const std::string literal = Pattern(100, 22);
    Insert(s, literal, {1});
    expected += literal;
    // Differences whose old bytes lie in the output buffer, which their sums overrun.
    CopyWithTail(s, oldSize + static_cast<std::int64_t>(mib) - 700, 10, "");
    expected += expected.substr(mib - 700, 10);
    const std::string differences = Pattern(500, 23);
    Insert(s, differences, {0});
    expected += AddBytes(differences, expected.substr(mib - 690, 500));
    ASSERT_EQ(expected.size(), mib + 410);
    for (const bool mapped : {true, false}) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(mapped ? "mapped" : "through the cache") +
                         (held ? ", held" : ", from the file"));
            MapLargeOldVersions = mapped;
            StepInput input = InputOf(s, old, static_cast<std::int32_t>(expected.size()), 0, 1);
            input.HoldBody = held;
            ExpectDecodesTo(input, expected);
            EXPECT_EQ(HeldPatchBody != nullptr, held && mapped && OldVersionsCanBeMapped);
            // The streams between the few bytes the fixture puts around them.
            std::int64_t bodySize = 12;
            for (const std::int32_t length : input.Record.StreamLengths) {
                bodySize += length;
            }
            EXPECT_EQ(BufferedPatchSize(), bodySize);
        }
    }
    MapLargeOldVersions = true;
}

// A held buffered patch that has to go to its file first, and cannot be written there, ends the
// run as the loading would have ended it.
TEST_F(DeltaDecoderDeathTest, HeldStreamsThatCannotGoToTheirFileFailTheStep) {
    if (!FileSizeCanBeLimited) {
        GTEST_SKIP() << "no file size limit on this system";
    }
    MapLargeOldVersions = false;
    const std::string old = Pattern(std::size_t{9} << 20, 24);
    Script s = ScriptWithRange(static_cast<std::int64_t>(old.size()));
    // Longer than the limit, which leaves room for the messages the death test captures.
    const std::string inserted = Pattern(8192, 25);
    Insert(s, inserted, std::vector<int>(32, 1));
    StepInput input = InputOf(s, old, static_cast<std::int32_t>(inserted.size()), 0, 1);
    input.HoldBody = true;
    Prepare(input);
    EXPECT_EXIT(
        {
            LimitFileSize(4096);
            RunPrepared(input);
        },
        testing::ExitedWithCode(1), BufferingFailed);
    MapLargeOldVersions = true;
}

// Copies, tails and differences read back scattered over an output of many megabytes, long and
// short, starting anywhere from the first byte to the bytes still waiting to be written, so that
// reads of the written file start and end at every kind of place and meet the unwritten rest;
// through the mapping of the file, its pages are given back and touched again.
TEST_F(DeltaDecoderTest, ScatteredReadsOfTheOutputMatchItsBytes) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "through the window");
        MapWrittenOutput = mapped;
        const std::size_t mib = std::size_t{1} << 20;
        const std::string old = Pattern(mib + 77, 12);
        const std::int64_t oldSize = static_cast<std::int64_t>(old.size());
        const auto range = static_cast<std::int32_t>(64 * mib);
        Script s = ScriptWithRange(range);
        std::string expected = old;
        CopyWithTail(s, 0, oldSize, "");
        std::uint32_t random = 54321;
        auto next = [&random](std::size_t bound) {
            random = random * 1103515245 + 12345;
            return static_cast<std::size_t>((random >> 8) % bound);
        };
        for (int i = 0; i < 400; ++i) {
            const std::size_t length = i % 3 == 0 ? 1 + next(600 << 10) : 1 + next(40);
            // At least 1000 bytes before the end: every copy, tail and difference can be read.
            const std::size_t p = next(expected.size() - 1000);
            const std::string tail = i % 2 == 0 ? "\x09\x08" : "";
            CopyWithTail(s, oldSize + static_cast<std::int64_t>(p),
                         static_cast<std::int64_t>(length), tail);
            ForwardCopy(expected, p, length);
            expected += AddBytes(tail, expected.substr(p + length, tail.size()));
            if (i % 4 == 1) {
                Insert(s, "dif", {0});
                expected += AddBytes("dif", expected.substr(p + length + tail.size(), 3));
            }
        }
        StepInput input = InputOf(s, old, static_cast<std::int32_t>(expected.size()), 0, 1);
        ExpectDecodesTo(input, expected);
    }
    MapWrittenOutput = true;
}

// An old version larger than the decoder's cache of it, read through its mapping and through the
// cache: a walk over the whole file, then copies with tails scattered back and forth over it, many
// ending in its last, partial block, so that blocks are evicted and read again in every order, and
// the mapping's pages are given back and touched again; last, short copies and tails all over it,
// which a mapping that does not hold their place reads from the file.
TEST_F(DeltaDecoderTest, ScatteredCopiesFromALargeOldVersionMatchItsBytes) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "through the cache");
        MapLargeOldVersions = mapped;
        const std::size_t mib = std::size_t{1} << 20;
        const std::string old = Pattern(12 * mib + 5000, 11);
        const std::int64_t oldSize = static_cast<std::int64_t>(old.size());
        const auto range = static_cast<std::int32_t>(32 * mib);
        Script s = ScriptWithRange(range);
        std::string expected;
        auto copyFromOld = [&](std::int64_t offset, std::int64_t length, const std::string& tail) {
            CopyWithTail(s, offset, length, tail);
            expected +=
                old.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
            expected +=
                AddBytes(tail, old.substr(static_cast<std::size_t>(offset + length), tail.size()));
        };
        copyFromOld(0, oldSize, "");
        std::uint32_t random = 12345;
        auto next = [&random](std::uint32_t bound) {
            random = random * 1103515245 + 12345;
            return static_cast<std::int64_t>((random >> 8) % bound);
        };
        for (int i = 0; i < 400; ++i) {
            const std::int64_t length = 1 + next(64 << 10);
            if (i % 5 == 0) {
                copyFromOld(oldSize - length, length, "");
            } else {
                copyFromOld(next(static_cast<std::uint32_t>(oldSize - length - 3)), length,
                            "\x01\x02\x03");
            }
        }
        for (int i = 0; i < 300; ++i) {
            const std::int64_t length = 1 + next(64);
            copyFromOld(next(static_cast<std::uint32_t>(oldSize - length - 2)), length, "\x04\x05");
        }
        StepInput input = InputOf(s, old, range, 0, 1);
        ExpectDecodesTo(input, expected);
    }
    MapLargeOldVersions = true;
}

// Tails and differences whose old bytes run across the boundaries of the blocks in which an old
// version is read, a few bytes before each boundary: the bytes on both sides come through.
TEST_F(DeltaDecoderTest, OldBytesAcrossBlockBoundariesAreTheOldVersions) {
    const std::string old = Pattern(70000, 13);
    const auto range = static_cast<std::int32_t>(1 << 20);
    Script s = ScriptWithRange(range);
    std::string expected;
    const std::string tail = "\x01\x02\x03\x04";
    const std::string differences = "\x10\x20\x30\x40\x50\x60\x70\x80";
    for (const std::size_t boundary : {4096, 16384, 32768, 65536}) {
        for (const std::size_t before : {1, 3, 7}) {
            const std::size_t end = boundary - before;
            CopyWithTail(s, static_cast<std::int64_t>(end - 100), 100, tail);
            Insert(s, differences, {0});
            expected += old.substr(end - 100, 100);
            expected += AddBytes(tail, old.substr(end, tail.size()));
            expected += AddBytes(differences, old.substr(end + tail.size(), differences.size()));
        }
    }
    StepInput input = InputOf(s, old, range, 0, 1);
    ExpectDecodesTo(input, expected);
}

TEST_F(DeltaDecoderDeathTest, CopiesMustLieInsideTheData) {
    const std::string old = Pattern(100, 9);
    const struct {
        const char* name;
        std::int64_t length;
        std::int64_t relative;
    } cases[] = {
        {"past the end of the source", 50, 60},
        {"ending one byte past the source", 100, 1},
        {"before the start", 5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script s = ScriptWithRange(200);
        Copy(s, c.length, c.relative);
        LoadTail(s, 0);
        StepInput input = InputOf(s, old, 200, 0, 0);
        Prepare(input);
        EXPECT_EXIT(RunPrepared(input), testing::ExitedWithCode(1), WritingFailed);
    }
}

// Each kind of operation fills a step to exactly its expected 50 bytes; one byte more ends the run
// as a corrupted patch before the operation writes anything, though the data would allow it.
TEST_F(DeltaDecoderDeathTest, OutputNeverGrowsPastItsExpectedSize) {
    const std::string old = Pattern(100, 14);
    const struct {
        const char* name;
        std::function<void(Script&, int)> write;  // the last operation gets one byte more
        std::string exact;
    } cases[] = {
        {"copy from the source",
         [](Script& s, int more) {
             Copy(s, 50 + more, 0);
             LoadTail(s, 0);
         },
         old.substr(0, 50)},
        {"copy and its tail",
         [](Script& s, int more) {
             Copy(s, 48 + more, 0);
             LoadTail(s, 2);
             TailBytes(s, "xy");
         },
         old.substr(0, 48) + "xy"},
        {"copy from the output",
         [](Script& s, int more) {
             Copy(s, 30, 0);
             LoadTail(s, 0);
             Copy(s, 20 + more, 100 - 30);
         },
         old.substr(0, 30) + old.substr(0, 20)},
        {"insert", [](Script& s, int more) { Insert(s, std::string(50 + more, 'i'), {1}); },
         std::string(50, 'i')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script exact = ScriptWithRange(100);
        c.write(exact, 0);
        StepInput fits = InputOf(exact, old, 50, DeltaFlagLiteralTails, 0);
        const StepResult result = Decode(fits);
        ASSERT_TRUE(result.Produced);
        EXPECT_EQ(result.Output, c.exact);

        Script over = ScriptWithRange(100);
        c.write(over, 1);
        StepInput input = InputOf(over, old, 50, DeltaFlagLiteralTails, 0);
        Prepare(input);
        EXPECT_EXIT(RunPrepared(input), testing::ExitedWithCode(1), Corrupted);
    }
}

// Old bytes come from the side of the last copy's start: past the end of the source they are not
// taken from the output, and literal tails read them too.
TEST_F(DeltaDecoderDeathTest, TailsAfterTheEndOfTheSourceFail) {
    const std::string old = Pattern(100, 10);
    for (std::uint8_t flags : {std::uint8_t{0}, DeltaFlagLiteralTails}) {
        SCOPED_TRACE(static_cast<int>(flags));
        Script s = ScriptWithRange(200);
        Copy(s, 40, 60);
        LoadTail(s, 1);
        TailBytes(s, "t");
        StepInput input = InputOf(s, old, 200, flags, 0);
        Prepare(input);
        EXPECT_EXIT(RunPrepared(input), testing::ExitedWithCode(1), SourceReadFailed);
    }
}

TEST_F(DeltaDecoderTest, MissingSourceWithToleranceReturnsFalseAndCreatesNothing) {
    StepInput input;
    input.OldPresent = false;
    const StepResult result = Decode(input);
    EXPECT_FALSE(result.Produced);
    EXPECT_EQ(result.OutputPath, "unchanged");
    EXPECT_EQ(ListTree(tempDir), std::vector<std::string>{"VNX0.tmp"});  // the buffered patch only
    EXPECT_FALSE(OldFileOpen || OutputFileOpen);
}

TEST_F(DeltaDecoderDeathTest, MissingSourceWithoutToleranceEndsWithMessage5) {
    StepInput input;
    input.OldPresent = false;
    input.TolerateMissingSource = false;
    Prepare(input);
    EXPECT_EXIT(RunPrepared(input), testing::ExitedWithCode(1),
                "Error, opening \"the old file\" for patching failed,\nthis file probably does "
                "not exist!");
}

TEST_F(DeltaDecoderTest, VerifySourceAcceptsOnlyTheRecordedVersion) {
    // A small version, held whole; one that would fit the decoder's cache, mapped; and one larger
    // than the cache, mapped or read through the cache, whose window spans blocks and whose
    // changed bytes lie in its last block and in one evicted early.
    const struct {
        std::size_t size;
        bool mapped;
        ExclusionWindow window;
        std::size_t changedInside;
        std::size_t changedOutside[2];
    } versions[] = {{300, true, {100, 50}, 120, {99, 299}},
                    {(std::size_t{2} << 20) + 100,
                     true,
                     {1 << 20, 300},
                     (1 << 20) + 299,
                     {(1 << 20) - 1, (std::size_t{2} << 20) + 99}},
                    {(std::size_t{12} << 20) + 5000,
                     true,
                     {16380, 50000},
                     40000,
                     {16379, (std::size_t{12} << 20) + 4999}},
                    {(std::size_t{12} << 20) + 5000,
                     false,
                     {16380, 50000},
                     40000,
                     {16379, (std::size_t{12} << 20) + 4999}}};
    for (const auto& v : versions) {
        MapLargeOldVersions = v.mapped;
        const std::string old = Pattern(v.size, 11);
        const auto size = static_cast<std::int32_t>(v.size);
        Script s = ScriptWithRange(size);
        Copy(s, size, 0);
        LoadTail(s, 0);
        StepInput input = InputOf(s, old, size, 0, 0);
        input.VerifySource = true;
        input.Window = v.window;
        input.Record.SourceSize = size;
        const std::size_t windowEnd = static_cast<std::size_t>(v.window.windowOffset) +
                                      static_cast<std::size_t>(v.window.windowLength);
        input.Record.SourceChecksum =
            CrcUpdate(old.data() + windowEnd, static_cast<std::int64_t>(v.size - windowEnd),
                      CrcUpdate(old.data(), v.window.windowOffset, ~0u));

        std::string insideWindow = old;
        insideWindow[v.changedInside] ^= 1;
        std::string outsideWindow = old;
        outsideWindow[v.changedOutside[0]] ^= 1;
        std::string lastChanged = old;
        lastChanged[v.changedOutside[1]] ^= 1;
        const struct {
            const char* name;
            std::string bytes;
            bool accepted;
        } cases[] = {{"the version", old, true},
                     {"changed inside the window", insideWindow, true},
                     {"changed just before the window", outsideWindow, false},
                     {"changed in the last byte", lastChanged, false},
                     {"one byte longer", old + "x", false},
                     {"one byte shorter", old.substr(1), false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(v.size) + " bytes" +
                         (v.mapped ? "" : ", through the cache"));
            input.OldBytes = c.bytes;
            const StepResult result = Decode(input);
            EXPECT_EQ(result.Produced, c.accepted);
            if (c.accepted) {
                EXPECT_TRUE(result.Output == c.bytes);
            } else {
                EXPECT_EQ(result.OutputPath, "unchanged");
                EXPECT_EQ(ListTree(tempDir), std::vector<std::string>{"VNX0.tmp"});
            }
            EXPECT_FALSE(OldFileOpen || OutputFileOpen);
        }
    }
    MapLargeOldVersions = true;
}

// Without verifySource any source is decoded; the output takes the lowest free number, the
// streams are read where they lie, and the read position ends after them.
TEST_F(DeltaDecoderTest, EmptyControlStreamGivesAnEmptyOutput) {
    StepInput input;
    input.OldBytes = "any old bytes";
    input.Streams[BitsA] = {0xFF};
    input.Streams[InsertStream] = AsVector("unused");
    const StepResult result = Decode(input);
    ASSERT_TRUE(result.Produced);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.OutputPath, ::Run.TempDir + "VNX1.tmp");
    EXPECT_EQ(PatchReadPosition(), dataOffset + 1 + 6);
    EXPECT_EQ(ListTree(tempDir), std::vector<std::string>{"VNX0.tmp"});
    EXPECT_FALSE(OldFileOpen || OutputFileOpen);
}

// Every fatal end of a step, with its message. After each, the temporary directory is empty: the
// clean-up of the ended process deleted the buffered patch and the output.
TEST_F(DeltaDecoderDeathTest, EveryFailureEndsWithItsMessage) {
    const std::string old = Pattern(100, 12);
    struct Case {
        const char* name;
        std::function<void(Script&)> write;
        std::int32_t expectedSize;
        std::uint8_t chunkSize;
        const char* message;
        std::function<void(StepInput&)> change = {};
        std::int64_t fileSizeLimit = NoFileSizeLimit;
    };
    const Case cases[] = {
        {"control stream ends inside a copy", [](Script& s) { PutNumber(s.w, 5); }, 100, 255,
         Corrupted},
        {"control stream ends before the tail length", [](Script& s) { Copy(s, 5, 0); }, 100, 255,
         Corrupted},
        {"BitsB runs out",
         [](Script& s) {
             PutNumber(s.w, 5);
             s.w.Streams[BitsB].clear();
         },
         100, 255, Corrupted},
        {"BitsA runs out of mode bits",
         [](Script& s) {
             PutNumber(s.w, -3);
             s.w.Streams[InsertStream] = AsVector("abc");
         },
         100, 255, Corrupted},
        {"BitsA runs out of number flags",
         [](Script& s) {
             PutBit(s.w, BitsB, 0);
             PutBit(s.w, BitsB, 1);
             PutByte(s.w, ControlStream, 0);
             PutByte(s.w, ControlStream, 5);
         },
         70000, 255, Corrupted},
        {"chunk size 0 makes no progress",
         [](Script& s) {
             Insert(s, "abc", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
         },
         100, 0, Corrupted},
        {"old bytes not yet in the output",
         [](Script& s) {
             Insert(s, std::string(50, 'x'), {1});
             Copy(s, 2, 100 + 48);  // output bytes 48 and 49, then a tail of 50 to 57
             LoadTail(s, 8);
             TailBytes(s, "12345678");
         },
         200, 255, Corrupted},
        {"insert stream runs out",
         [](Script& s) {
             Insert(s, "abc", {1});
             s.w.Streams[InsertStream].resize(2);
         },
         100, 255, PatchReadFailed},
        {"tail stream runs out",
         [](Script& s) {
             Copy(s, 5, 0);
             LoadTail(s, 3);
             TailBytes(s, "ab");
         },
         100, 255, PatchReadFailed},
        {"differences past the end of the source",
         [](Script& s) {
             Copy(s, 90, 5);
             LoadTail(s, 0);
             Insert(s, "abcdef", {0});
         },
         100, 255, SourceReadFailed},
        {"streams run past the end of the patch", [](Script&) {}, 100, 255, Corrupted,
         [](StepInput& input) { input.Record.StreamLengths[TailStream] = 100; }},
        {"the output cannot be created", [](Script&) {}, 100, 255, BufferingFailed,
         [](StepInput&) { ::Run.TempDir += "missing/"; }},
        {"the output cannot be written",
         [](Script& s) {
             Copy(s, 100, 0);
             LoadTail(s, 0);
             for (int i = 0; i < 60; ++i) {
                 Copy(s, 100, -100);
             }
         },
         10000,
         255,
         WritingFailed,
         {},
         4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileSizeLimit != NoFileSizeLimit && !FileSizeCanBeLimited) {
            continue;
        }
        Script s = ScriptWithRange(std::max<std::int64_t>(100, c.expectedSize));
        c.write(s);
        StepInput input = InputOf(s, old, c.expectedSize, 0, 0, c.chunkSize);
        const std::string tempDirOfRun = ::Run.TempDir;
        Prepare(input);
        if (c.change) {
            c.change(input);
        }
        EXPECT_EXIT(
            {
                LimitFileSize(c.fileSizeLimit);
                RunPrepared(input);
            },
            testing::ExitedWithCode(1), c.message);
        ::Run.TempDir = tempDirOfRun;
        EXPECT_EQ(ListTree(tempDir), LeftAfterADeathTest);
    }
}

// The worked delta: seven operations over an old file of 8,388,608 bytes, all of whose stream bytes
// are needed: without the last byte of any stream the decode fails.
TEST_F(DeltaDecoderDeathTest, WorkedDeltaDecodesIntoItsSevenOperations) {
    const std::string old = Pattern(8388608, 13);
    StepInput input;
    input.OldBytes = old;
    input.ExpectedSize = 8388608;
    input.Record.TailReload = 190;
    input.Record.DeltaFlags = 2;
    input.Record.ChunkSize = 20;
    input.Streams[ControlStream] = {0x42, 0xe0, 0x43, 0x00, 0x00, 0x19, 0x34, 0x1c, 0x66, 0x11,
                                    0x58, 0x51, 0x34, 0x1c, 0x66, 0x03, 0x02, 0x1f, 0x4d, 0x03,
                                    0x2b, 0x0e, 0x80, 0x29, 0xa7, 0xd8, 0x0e, 0x80};
    input.Streams[BitsA] = {0xaf, 0x00};
    input.Streams[BitsB] = {0xc2, 0x9a, 0xb0, 0x02};
    input.Streams[InsertStream] = {0xfc, 0x00, 0xfc};

    const std::string expected =
        old.substr(0, 4382787) + old.substr(967645, 25) + old.substr(4382812, 1136721) +
        AddBytes(std::string("\xfc\x00\xfc", 3), old.substr(5519533, 3)) +
        old.substr(5519536, 139085) + old.substr(5654909, 43) + old.substr(5658664, 2729944);
    ASSERT_EQ(expected.size(), 8388608u);
    ExpectDecodesTo(input, expected);

    for (int stream : {ControlStream, BitsA, BitsB, InsertStream}) {
        SCOPED_TRACE(stream);
        StepInput cut = input;
        cut.Streams[stream].pop_back();
        Prepare(cut);
        EXPECT_EXIT(RunPrepared(cut), testing::ExitedWithCode(1),
                    stream == InsertStream ? PatchReadFailed : Corrupted);
    }
}

}  // namespace
