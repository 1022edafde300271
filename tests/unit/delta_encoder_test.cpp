// The delta encoder, checked through the real decoder: every delta it makes must turn the old bytes
// back into the new ones, under every format switch.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "container/entry_header.h"
#include "container/patch_loading.h"
#include "engine/delta_decoder.h"
#include "filesupport/checksum.h"
#include "maker/body_compression.h"
#include "maker/delta_encoder.h"
#include "maker/delta_matches.h"
#include "maker/patch_maker.h"
#include "support/captured_output.h"
#include "support/version_step_fixture.h"

namespace {

// Lines of words, as in a configuration file or a source text.
std::string TextOf(std::size_t lines, std::uint32_t seed) {
    static const char* const words[] = {"alpha", "beta",  "gamma", "delta", "value",  "=",
                                        "path",  "index", "{",     "}",     "return", "42"};
    std::mt19937 generator(seed);
    std::ostringstream text;
    for (std::size_t line = 0; line < lines; ++line) {
        const int count = 1 + static_cast<int>(generator() % 8);
        for (int w = 0; w < count; ++w) {
            text << words[generator() % std::size(words)] << (w + 1 < count ? " " : "\r\n");
        }
    }
    return text.str();
}

// Looks like a program: runs of code-like bytes and tables of 4-byte addresses.
std::string BinaryOf(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes;
    while (bytes.size() < size) {
        if (generator() % 3 == 0) {
            std::uint32_t address = generator() & 0x00FFFFF0u;
            for (int i = 0; i < 32; ++i, address += 16) {
                bytes.append(reinterpret_cast<const char*>(&address), 4);
            }
        } else {
            bytes += Pattern(64 + generator() % 512, generator());
        }
    }
    bytes.resize(size);
    return bytes;
}

// The old bytes with `count` random edits: blocks inserted, deleted, moved, duplicated, and bytes
// changed here and there.
std::string Edited(std::string bytes, int count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    auto below = [&](std::size_t n) { return n == 0 ? 0 : generator() % n; };
    for (int e = 0; e < count; ++e) {
        const std::size_t at = below(bytes.size() + 1);
        const std::size_t length = std::min<std::size_t>(1 + below(600), bytes.size() - at);
        switch (generator() % 5) {
            case 0:
                bytes.insert(at, Pattern(1 + below(300), generator()));
                break;
            case 1:
                bytes.erase(at, length);
                break;
            case 2: {
                const std::string block = bytes.substr(at, length);
                bytes.erase(at, length);
                bytes.insert(below(bytes.size() + 1), block);
                break;
            }
            case 3:
                bytes.insert(below(bytes.size() + 1), bytes.substr(at, length));
                break;
            default:
                for (std::size_t i = at; i < at + length; i += 1 + below(40)) {
                    bytes[i] = static_cast<char>(bytes[i] + 1 + below(255));
                }
        }
    }
    return bytes;
}

std::size_t DeltaSize(const VersionRecords& delta) {
    std::size_t size = 0;
    for (const auto& stream : delta.Streams) {
        size += stream.size();
    }
    return size;
}

// The streams one after the other, as a body holds them, compressed as the encoder estimates it.
std::int64_t CompressedDeltaSize(const VersionRecords& delta) {
    std::vector<std::uint8_t> body;
    for (const auto& stream : delta.Streams) {
        body.insert(body.end(), stream.begin(), stream.end());
    }
    return EstimatedCompressedLength(body);
}

// The bounds on a delta's own bytes hold for the encoding chosen by them, as a plain body stores
// it.
constexpr DeltaOptions StreamRanked = {.Ranking = DeltaRanking::StreamBytes};

// A decode that fails ends the whole process with the decoder's message; this names the case.
std::string CaseBeingDecoded;

void NameCaseAtExit() {
    if (!CaseBeingDecoded.empty()) {
        std::fprintf(stderr, "\nThe process ended while decoding %s\n", CaseBeingDecoded.c_str());
    }
}

// The bytes of a delta's inserts and tails that are not zero: what is left of the changes once the
// differences that a copy's alignment explains are zeros.
std::size_t NonZeroDeltaBytes(const VersionRecords& delta) {
    std::size_t nonZero = 0;
    for (const int stream : {InsertStream, TailStream}) {
        nonZero += static_cast<std::size_t>(
            std::count_if(delta.Streams[stream].begin(), delta.Streams[stream].end(),
                          [](std::uint8_t byte) { return byte != 0; }));
    }
    return nonZero;
}

class DeltaEncoderTest : public VersionStepTest {
  protected:
    static void SetUpTestSuite() { std::atexit(NameCaseAtExit); }
    void TearDown() override {
        CaseBeingDecoded.clear();
        VersionStepTest::TearDown();
    }

    // Names the case in failures, and in a decode that ends the process.
    static void NameCase(const std::string& name) { CaseBeingDecoded = name; }

    // The file checksum of the bytes, taken from a file of them.
    std::uint32_t FileChecksumOfBytes(const std::string& bytes, const ExclusionWindow& window) {
        const std::string path = scratch / "reference.bin";
        WriteFileBytes(path, bytes);
        FileHandle file;
        EXPECT_TRUE(OpenForReading(path, file));
        const std::uint32_t checksum = FileChecksum(file, window.windowOffset, window.windowLength);
        CloseFile(file);
        return checksum;
    }

    // Encodes, decodes with the real decoder and compares; returns the delta for further checks.
    VersionRecords RoundTrip(const std::string& oldBytes, const std::string& newBytes,
                             const DeltaOptions& options = {}) {
        VersionRecords delta = EncodeDelta(BytesOf(oldBytes), BytesOf(newBytes), {}, options);
        StepInput input;
        input.OldBytes = oldBytes;
        input.Record = delta.Record;
        for (int i = 0; i < DeltaStreamCount; ++i) {
            input.Streams[i] = delta.Streams[i];
        }
        input.ExpectedSize = static_cast<std::int32_t>(newBytes.size());
        input.VerifySource = true;
        const StepResult result = Decode(input);
        EXPECT_TRUE(result.Produced) << "the record does not describe the old bytes";
        EXPECT_EQ(result.Output.size(), newBytes.size());
        EXPECT_TRUE(result.Output == newBytes) << "the decoded bytes differ";
        EXPECT_EQ(StepOutputChecksum(), FileChecksumOfBytes(newBytes, CurrentEntry.NewWindow))
            << "the checksum taken as the output was written is not the output's";
        return delta;
    }
};

// The seven operations of the worked delta, written through the stream writer, give its bytes.
TEST(DeltaStreamWriterTest, WritesTheWorkedDeltaByteForByte) {
    DeltaStreamWriter w;
    w.AddressRange = 8388608;
    const std::int64_t copies[][2] = {{4382787, 0}, {25, -3415142}, {1136721, 3415142}, {0, 0},
                                      {139085, 3},  {43, -3712},    {2729944, 3712}};
    for (const auto& copy : copies) {
        if (copy[0] == 0) {
            PutNumber(w, -3);
            for (std::uint8_t byte : {0xfc, 0x00, 0xfc}) {
                PutByte(w, InsertStream, byte);
            }
            PutBit(w, BitsA, 0);
            continue;
        }
        PutNumber(w, copy[0]);
        PutNumber(w, copy[1]);
        if (copy[0] == 4382787) {
            PutByte(w, ControlStream, 0);  // the tail length, loaded at the first copy
        }
    }
    EXPECT_EQ(w.Streams[ControlStream],
              (std::vector<std::uint8_t>{0x42, 0xe0, 0x43, 0x00, 0x00, 0x19, 0x34, 0x1c, 0x66, 0x11,
                                         0x58, 0x51, 0x34, 0x1c, 0x66, 0x03, 0x02, 0x1f, 0x4d, 0x03,
                                         0x2b, 0x0e, 0x80, 0x29, 0xa7, 0xd8, 0x0e, 0x80}));
    EXPECT_EQ(w.Streams[BitsA], (std::vector<std::uint8_t>{0xaf, 0x00}));
    EXPECT_EQ(w.Streams[BitsB], (std::vector<std::uint8_t>{0xc2, 0x9a, 0xb0, 0x02}));
    EXPECT_EQ(w.Streams[InsertStream], (std::vector<std::uint8_t>{0xfc, 0x00, 0xfc}));
}

TEST(DeltaStreamWriterTest, NumberLimitsFollowTheAddressRange) {
    EXPECT_EQ(LargestMagnitude(0), 255);
    EXPECT_EQ(LargestMagnitude(255), 255);
    EXPECT_EQ(LargestMagnitude(256), 65535);
    EXPECT_EQ(LargestMagnitude(65536), 16777215);
    EXPECT_EQ(LargestMagnitude(16777216), 0x7FFFFFFF);
    EXPECT_EQ(LargestMagnitude(std::int64_t{1} << 32), 0x7FFFFFFF);
}

TEST(BytesChecksumTest, MatchesTheFileChecksum) {
    const std::string abc = "abc";
    EXPECT_EQ(BytesChecksum(BytesOf(abc), {}), 0xCADBBE3Du);
    EXPECT_EQ(BytesChecksum(BytesOf(""), {}), 0xFFFFFFFFu);
    const std::string data = Pattern(1000, 1);
    const std::uint32_t whole = CrcUpdate(data.data(), 1000, 0xFFFFFFFF);
    const std::uint32_t without =
        CrcUpdate(data.data() + 150, 850, CrcUpdate(data.data(), 100, ~0u));
    const struct {
        ExclusionWindow window;
        std::uint32_t expected;
    } cases[] = {
        {{5000, 0}, whole},                                       // length 0: nothing left out
        {{100, 50}, without},                                     // the bytes on both sides
        {{0, 1000}, 0xFFFFFFFF},                                  // the whole file
        {{0, 5000}, 0xFFFFFFFF},                                  // and more
        {{900, 500}, CrcUpdate(data.data(), 900, 0xFFFFFFFF)},    // to past the end
        {{0, 10}, CrcUpdate(data.data() + 10, 990, 0xFFFFFFFF)},  // the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.windowOffset << "+" << c.window.windowLength);
        EXPECT_EQ(BytesChecksum(BytesOf(data), c.window), c.expected);
    }
}

TEST_F(DeltaEncoderTest, RoundTripsRealLookingData) {
    const std::string text = TextOf(3000, 1);
    const std::string binary = BinaryOf(200000, 2);
    const struct {
        const char* name;
        std::string oldBytes;
        std::string newBytes;
        double largestShare;  // of the new size that the delta may take
    } cases[] = {
        {"text with edits", text, Edited(text, 30, 3), 0.1},
        {"binary with edits", binary, Edited(binary, 40, 4), 0.1},
        {"identical", binary, binary, 0.001},
        {"both empty", "", "", 0},
        {"to an empty file", binary, "", 0},
        {"from an empty file", "", text, 1.01},
        {"unrelated", Pattern(5000, 5), Pattern(7000, 6), 1.01},
        {"new file repeats itself", "x", std::string(100000, 'a') + text + text + text, 0.4},
        {"one byte longer", text, text + "!", 0.001},
        {"first byte changed", text, "!" + text.substr(1), 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NameCase(c.name);
        const VersionRecords delta = RoundTrip(c.oldBytes, c.newBytes, StreamRanked);
        EXPECT_LE(DeltaSize(delta), c.largestShare * static_cast<double>(c.newBytes.size()) + 16);
    }
}

// Every switch of the format over data with all kinds of edits; each must round-trip.
TEST_F(DeltaEncoderTest, RoundTripsUnderEveryFormatSwitch) {
    const std::string oldBytes = BinaryOf(60000, 7);
    const std::string newBytes = Edited(oldBytes, 60, 8);
    for (std::uint8_t flags = 0; flags < 4; ++flags) {
        for (std::uint16_t tailReload : {0, 1, 2, 7, 190, 65535}) {
            for (std::uint8_t chunkSize : {1, 2, 3, 20, 128, 254, 255}) {
                const std::string name = "flags " + std::to_string(flags) + ", tail reload " +
                                         std::to_string(tailReload) + ", chunk size " +
                                         std::to_string(chunkSize);
                SCOPED_TRACE(name);
                NameCase(name);
                DeltaOptions options;
                options.DeltaFlags = flags;
                options.TailReload = tailReload;
                options.ChooseTailReload = false;
                options.ChunkSize = chunkSize;
                const VersionRecords delta = RoundTrip(oldBytes, newBytes, options);
                EXPECT_EQ(delta.Record.DeltaFlags, flags);
                EXPECT_EQ(delta.Record.TailReload, tailReload);
                EXPECT_EQ(delta.Record.ChunkSize, chunkSize);
                if (tailReload == 1) {
                    EXPECT_FALSE(delta.Streams[TailStream].empty()) << "no tails were used";
                }
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

// Numbers of one to four bytes: sizes on both sides of the range limits, the new file starting with
// the old one's second part, so that the first copy's offset is about as large as the range allows.
// Only one pair is above 16 MiB; its first offset is 2^24.
TEST_F(DeltaEncoderTest, RoundTripsAtEveryNumberWidth) {
    const std::size_t sizes[] = {100, 255, 256, 40000, 65536, 300000, 16777216 + 4096};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        NameCase("a pair of size " + std::to_string(size));
        const std::string oldBytes = BinaryOf(size, static_cast<std::uint32_t>(size));
        const std::size_t turn = std::min<std::size_t>(size / 2, 16777216);
        const std::string newBytes = Edited(oldBytes.substr(turn) + oldBytes.substr(0, turn), 8,
                                            static_cast<std::uint32_t>(size) + 1);
        for (std::uint8_t flags : {0, 1}) {
            DeltaOptions options;
            options.DeltaFlags = flags;
            RoundTrip(oldBytes, newBytes, options);
        }
    }
}

// With the larger size as the range, a copy from far back in the output has an offset no number can
// hold, and the bytes go literal; with the sum as the range, they are copied.
TEST_F(DeltaEncoderTest, OffsetsBeyondTheRangeBecomeLiteral) {
    const std::string oldBytes = Pattern(200, 9);
    const std::string block = Pattern(100, 10);
    const std::string newBytes = block + block.substr(60);
    DeltaOptions largerSize;
    largerSize.DeltaFlags = 0;
    EXPECT_EQ(RoundTrip(oldBytes, newBytes, largerSize).Streams[InsertStream].size(), 140u);
    DeltaOptions sum;
    sum.DeltaFlags = DeltaFlagSumRange;
    EXPECT_EQ(RoundTrip(oldBytes, newBytes, sum).Streams[InsertStream].size(), 100u);
}

// Copies from the output move in pieces of 1000 bytes: a block repeated closer than that is copied
// at most its distance at a time, one repeated 1000 bytes or more back is copied in one go.
TEST_F(DeltaEncoderTest, RoundTripsRepeatsAroundTheOutputCopyPiece) {
    for (const std::size_t period : {1u, 500u, 998u, 999u, 1000u, 1001u}) {
        SCOPED_TRACE(period);
        const std::string block = Pattern(period, 40);
        std::string newBytes;
        while (newBytes.size() < 20000) {
            newBytes += block;
        }
        RoundTrip(Pattern(300, 41), newBytes);
    }
}

TEST_F(DeltaEncoderTest, OutputIsDeterministic) {
    const std::string oldBytes = BinaryOf(50000, 11);
    const std::string newBytes = Edited(oldBytes, 20, 12);
    const VersionRecords first = EncodeDelta(BytesOf(oldBytes), BytesOf(newBytes), {}, {});
    const VersionRecords second = EncodeDelta(BytesOf(oldBytes), BytesOf(newBytes), {}, {});
    for (int i = 0; i < DeltaStreamCount; ++i) {
        EXPECT_EQ(first.Streams[i], second.Streams[i]);
    }
    EXPECT_EQ(first.Record.SourceChecksum, BytesChecksum(BytesOf(oldBytes), {}));
    EXPECT_EQ(first.Record.SourceSize, 50000);
}

// The encoder takes the tail reload that gives the smallest delta, never one larger than the
// reload it was given: edits all alike (every copy wants a tail of 2 bytes) share one tail length,
// edits of every length get one each.
TEST_F(DeltaEncoderTest, ChoosesTheTailReloadOfTheSmallestDelta) {
    const std::string oldBytes = BinaryOf(60000, 21);
    std::string alikeEdits = oldBytes;
    for (std::size_t at = 100; at + 2 < alikeEdits.size(); at += 97) {
        alikeEdits[at] = static_cast<char>(alikeEdits[at] ^ 0x11);
        alikeEdits[at + 1] = static_cast<char>(alikeEdits[at + 1] ^ 0x22);
    }
    const std::string& alike = alikeEdits;
    const std::string varied = Edited(oldBytes, 60, 22);
    for (const std::string* newBytes : {&alike, &varied}) {
        DeltaOptions fixed;
        fixed.ChooseTailReload = false;
        const VersionRecords chosen = RoundTrip(oldBytes, *newBytes);
        const VersionRecords given = RoundTrip(oldBytes, *newBytes, fixed);
        std::size_t chosenBytes = 0;
        std::size_t givenBytes = 0;
        for (int i = 0; i < DeltaStreamCount; ++i) {
            chosenBytes += chosen.Streams[i].size();
            givenBytes += given.Streams[i].size();
        }
        EXPECT_LE(chosenBytes, givenBytes);
        if (newBytes == &alike) {
            EXPECT_NE(chosen.Record.TailReload, 1);
            EXPECT_LT(chosenBytes, givenBytes);
        }
    }
}

// Mapped inputs give back their pages as the encoder passes over them, and as its lookups read
// them far from the last matches: the delta of files longer than the give-back interval is the one
// their bytes in memory give, and a program with thousands of edits, whose lookups find copies all
// over both files, still makes a delta of a fraction of its size.
TEST_F(DeltaEncoderTest, MappedInputsGiveTheDeltaOfTheirBytesInMemory) {
    const std::string text = Pattern(static_cast<std::size_t>(GiveBackInterval) * 3 / 2, 43);
    const std::string program = BinaryOf(static_cast<std::size_t>(GiveBackInterval) * 3, 45);
    for (const std::string* oldBytes : {&text, &program}) {
        const std::string newBytes = Edited(*oldBytes, oldBytes == &text ? 40 : 3000, 44);
        // Not the fixture's old file, which the round trip writes while these are mapped: Windows
        // writes no file that is mapped.
        WriteFileBytes(scratch / "mapped-old.bin", *oldBytes);
        WriteFileBytes(scratch / "mapped-new.bin", newBytes);
        platform::MappedFile oldFile;
        platform::MappedFile newFile;
        ASSERT_TRUE(platform::MapFileForReading(scratch / "mapped-old.bin", oldFile));
        ASSERT_TRUE(platform::MapFileForReading(scratch / "mapped-new.bin", newFile));
        const VersionRecords mapped = EncodeDelta(oldFile, newFile, {}, StreamRanked);
        const VersionRecords inMemory = RoundTrip(*oldBytes, newBytes, StreamRanked);
        std::size_t deltaBytes = 0;
        for (int i = 0; i < DeltaStreamCount; ++i) {
            EXPECT_TRUE(mapped.Streams[i] == inMemory.Streams[i]) << "stream " << i;
            deltaBytes += mapped.Streams[i].size();
        }
        EXPECT_LT(deltaBytes, newBytes.size() / 8);
        EXPECT_EQ(mapped.Record.SourceChecksum, inMemory.Record.SourceChecksum);
        EXPECT_EQ(BytesChecksum(newFile, {}), BytesChecksum(BytesOf(newBytes), {}));
        platform::UnmapFile(oldFile);
        platform::UnmapFile(newFile);
    }
}

// The old version is read through a cache of a few megabytes: a new file made of blocks taken from
// all over a larger old file, back and forth, with edits, decodes byte for byte.
TEST_F(DeltaEncoderTest, RoundTripsBlocksFromAllOverALargeOldFile) {
    const std::size_t block = 50000;
    const std::string oldBytes = Pattern(9 << 20, 41);
    std::mt19937 generator(42);
    std::string newBytes;
    for (int i = 0; i < 200; ++i) {
        const std::size_t at = generator() % (oldBytes.size() - block);
        newBytes += oldBytes.substr(at, block);
        newBytes[newBytes.size() - 1 - generator() % block] ^= 0x5A;
    }
    NameCase("blocks from all over");
    RoundTrip(oldBytes, newBytes);
}

// The output's checksum is taken piece by piece as the output is written; a window anywhere,
// across a piece's end too, is left out as a file's checksum leaves it out.
TEST_F(DeltaEncoderTest, ChecksumTakenWhileWritingLeavesTheWindowOut) {
    const std::string oldBytes = Pattern(5 << 20, 43);
    const std::string newBytes = Edited(oldBytes, 20, 44);
    const ExclusionWindow saved = CurrentEntry.NewWindow;
    const ExclusionWindow windows[] = {
        {0, 0},        {100, 0},           {0, 1000}, {(4 << 20) - 10, 20},
        {5 << 20, 50}, {1 << 20, 1 << 30}, {-5, 100}, {100, -5},
    };
    for (const ExclusionWindow& window : windows) {
        SCOPED_TRACE(std::to_string(window.windowOffset) + "+" +
                     std::to_string(window.windowLength));
        CurrentEntry.NewWindow = window;
        NameCase("window");
        RoundTrip(oldBytes, newBytes);
    }
    CurrentEntry.NewWindow = saved;
}

// Text whose words were changed here and there, as in a rebuilt minified program: the bytes between
// the changes stay in the old alignment, so the changed bytes go out as differences among zeros,
// not as literal text copied in short blocks from elsewhere, which compresses far worse. Long runs
// of one byte and a new end past the old one round-trip as well.
TEST_F(DeltaEncoderTest, ScatteredChangesStayDifferencesInTheOldAlignment) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 generator(seed);
        const std::string oldBytes = TextOf(6000, seed) + std::string(5000, '\0');
        std::string newBytes = oldBytes;
        std::size_t changed = 0;
        for (std::size_t i = generator() % 40; i < newBytes.size(); i += 20 + generator() % 80) {
            newBytes[i] = static_cast<char>(newBytes[i] + 1 + generator() % 255);
            ++changed;
        }
        newBytes += std::string(3000, '\0') + TextOf(50, seed + 10);
        const VersionRecords delta = RoundTrip(oldBytes, newBytes);
        const std::size_t nonZero = NonZeroDeltaBytes(delta);
        EXPECT_LT(nonZero, changed + 1000) << changed << " bytes changed";
    }
}

// Text rearranged in blocks of a word or two, each from anywhere in the old text: the blocks are
// copied, not inserted, however short they are beside the finder's usual window.
TEST_F(DeltaEncoderTest, ShortBlocksFromAllOverOldTextAreCopied) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 generator(seed);
        const std::string oldBytes = TextOf(3000, seed);
        std::string newBytes;
        while (newBytes.size() < 20000) {
            const std::size_t length = 10 + generator() % 6;
            newBytes += oldBytes.substr(generator() % (oldBytes.size() - length), length);
        }
        const VersionRecords delta = RoundTrip(oldBytes, newBytes);
        EXPECT_LT(delta.Streams[InsertStream].size() + delta.Streams[TailStream].size(),
                  newBytes.size() / 5);
    }
}

// The pointer table of a program rebuilt after a small change: in place, but three pointers in
// four moved by the same amount. Ranked by what it takes compressed, the delta is one copy followed
// by differences whose repeats compress away, far smaller than the one of many short copies that
// ranking by its own bytes gives; both round-trip.
TEST_F(DeltaEncoderTest, RebuiltProgramCompressesAsDifferencesInItsAlignment) {
    if (!BodyCompressionBuilt) {
        GTEST_SKIP() << "a build without zstd ranks deltas by their own bytes";
    }
    std::mt19937 generator(7);
    std::string oldBytes;
    std::string newBytes;
    std::uint64_t pointer = 0x400000;
    while (oldBytes.size() < 300000) {
        pointer += 8 + 8 * (generator() % 64);
        const std::uint64_t moved = pointer + (generator() % 4 != 0 ? 0x40 : 0);
        oldBytes.append(reinterpret_cast<const char*>(&pointer), 8);
        newBytes.append(reinterpret_cast<const char*>(&moved), 8);
    }
    const VersionRecords compressedRanked = RoundTrip(oldBytes, newBytes);
    const VersionRecords streamRanked = RoundTrip(oldBytes, newBytes, StreamRanked);
    EXPECT_LT(CompressedDeltaSize(compressedRanked), CompressedDeltaSize(streamRanked) * 9 / 10);
    EXPECT_LE(DeltaSize(streamRanked), DeltaSize(compressedRanked));
}

// Matches in the alignment of the last kept one (before the first, that of the old file's start)
// go when shorter than asked; a match elsewhere starts a new alignment.
TEST(DropShortAlignedMatchesTest, KeepsLongMatchesAndOtherAlignments) {
    const std::vector<DeltaMatch> matches = {
        {0, 0, 20},      // the start's alignment, short: dropped
        {30, 30, 100},   // long: kept
        {140, 140, 20},  // short, in its alignment: dropped
        {170, 500, 20},  // elsewhere: kept
        {200, 530, 20},  // short, in the new alignment: dropped
        {230, 230, 20},  // the first alignment again, now elsewhere: kept
    };
    const std::vector<DeltaMatch> kept = DropShortAlignedMatches(matches, 100);
    const std::vector<std::int64_t> keptPositions = {30, 170, 230};
    std::vector<std::int64_t> positions;
    for (const DeltaMatch& match : kept) {
        positions.push_back(match.NewPosition);
    }
    EXPECT_EQ(positions, keptPositions);
    EXPECT_EQ(DropShortAlignedMatches(matches, 0).size(), matches.size());
}

// Text with new lines put in here and there, of a few letters that the old text seldom holds: the
// tails carry them, and they compress better as they are than as differences to the old text
// they happen to lie beside. The literal tails are chosen, take less compressed than the
// differences, and round-trip.
TEST_F(DeltaEncoderTest, NewLinesOfTextGoOutAsTheyAre) {
    if (!BodyCompressionBuilt) {
        GTEST_SKIP() << "a build without zstd ranks deltas by their own bytes";
    }
    static const char letters[] = "xyzqjkw";
    std::mt19937 generator(9);
    const std::string oldBytes = TextOf(3000, 4);
    std::string newBytes = oldBytes;
    for (std::size_t at = newBytes.size() - 100; at > 1000; at -= 500) {
        std::string line(40, ' ');
        for (char& letter : line) {
            letter = letters[generator() % (std::size(letters) - 1)];
        }
        newBytes.insert(at, line + "\r\n");
    }
    const VersionRecords chosen = RoundTrip(oldBytes, newBytes);
    const VersionRecords differences = RoundTrip(oldBytes, newBytes, {.ChooseTailForm = false});
    EXPECT_NE(chosen.Record.DeltaFlags & DeltaFlagLiteralTails, 0);
    EXPECT_EQ(differences.Record.DeltaFlags & DeltaFlagLiteralTails, 0);
    EXPECT_LT(CompressedDeltaSize(chosen), CompressedDeltaSize(differences) * 9 / 10);
}

// A change of alignment moves back to where the new alignment starts to hold more equal bytes than
// the old one, and a copy starts at the first run of four equal bytes there; a match in the last
// alignment, one from the new file's own bytes and a stretch where the old alignment fits better
// are left as they are.
TEST(StartAlignmentsEarlierTest, StartsEachNewAlignmentWhereItBeginsToFit) {
    const std::string oldBytes = Pattern(400, 3);
    // Bytes 0 to 99 are the old ones; 100 to 159 the old bytes from 300 with every fifth changed,
    // then 160 to 199 exactly those from 360.
    std::string newBytes = oldBytes.substr(0, 100) + oldBytes.substr(300, 100);
    for (std::size_t i = 102; i < 160; i += 5) {
        newBytes[i] = static_cast<char>(newBytes[i] ^ 0x5A);
    }
    struct Case {
        const char* Name;
        std::vector<DeltaMatch> Matches;
        std::vector<DeltaMatch> Expected;
    };
    const Case cases[] = {
        {"moved back to the first run of four",
         {{0, 0, 100}, {160, 360, 40}},
         {{0, 0, 100}, {103, 303, 4}, {160, 360, 40}}},
        {"the last alignment", {{0, 0, 100}, {160, 160, 40}}, {{0, 0, 100}, {160, 160, 40}}},
        {"the old alignment fits better",
         {{0, 0, 160}, {160, 360, 40}},
         {{0, 0, 160}, {160, 360, 40}}},
        {"from the new file", {{0, 0, 100}, {160, 400 + 10, 20}}, {{0, 0, 100}, {160, 410, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<DeltaMatch> moved =
            StartAlignmentsEarlier(BytesOf(oldBytes), BytesOf(newBytes), c.Matches);
        ASSERT_EQ(moved.size(), c.Expected.size());
        for (std::size_t k = 0; k < moved.size(); ++k) {
            EXPECT_EQ(moved[k].NewPosition, c.Expected[k].NewPosition) << k;
            EXPECT_EQ(moved[k].Source, c.Expected[k].Source) << k;
            EXPECT_EQ(moved[k].Length, c.Expected[k].Length) << k;
        }
    }
}

// A block of machine code moved within a rebuilt program, its first part cut by changed
// addresses into runs shorter than the finder's window: those bytes go out as differences to the
// block they came from, almost all of them zero, not as differences to the place before it.
TEST_F(DeltaEncoderTest, MovedCodeIsDifferencesToItsOldPlaceFromItsStart) {
    if (!BodyCompressionBuilt) {
        GTEST_SKIP() << "a build without zstd ranks deltas by their own bytes";
    }
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const std::string oldBytes = BinaryOf(60000, seed);
        // The old bytes from 30000, moved to the front: every eleventh of their first 3000 bytes
        // changed, every hundredth after that.
        std::string newBytes = oldBytes.substr(30000, 20000) + oldBytes.substr(0, 30000);
        std::size_t changed = 0;
        for (std::size_t i = 5; i < 20000; i += i < 3000 ? 11 : 100, ++changed) {
            newBytes[i] = static_cast<char>(newBytes[i] ^ 0x21);
        }
        const VersionRecords delta = RoundTrip(oldBytes, newBytes);
        const std::size_t nonZero = NonZeroDeltaBytes(delta);
        EXPECT_LT(nonZero, changed + 200) << changed << " bytes changed";
    }
}

// Random pairs under random switches; every failure names its seed.
TEST_F(DeltaEncoderTest, SeededRandomRoundTrips) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const std::string name = "seed " + std::to_string(seed);
        SCOPED_TRACE(name);
        NameCase(name);
        std::mt19937 generator(seed);
        const std::size_t size = generator() % 3 == 0 ? generator() % 300 : generator() % 20000;
        const std::string oldBytes =
            generator() % 2 ? BinaryOf(size, seed) : TextOf(size / 20, seed).substr(0, size);
        const std::string newBytes =
            Edited(oldBytes, static_cast<int>(generator() % 30), generator());
        DeltaOptions options;
        options.DeltaFlags = static_cast<std::uint8_t>(generator() % 4);
        options.TailReload = static_cast<std::uint16_t>(generator() % 4 == 0 ? 0 : generator() % 9);
        options.ChunkSize = static_cast<std::uint8_t>(1 + generator() % 255);
        RoundTrip(oldBytes, newBytes, options);
        if (HasFailure()) {
            return;
        }
    }
}

// A chain of two versions with windows, written by the patch maker and read back with the
// container code, decodes step by step into the new file.
TEST_F(DeltaEncoderTest, AppendedVersionsFormAChainInAContainer) {
    const std::string first = TextOf(400, 13);
    const std::string second = Edited(first, 10, 14);
    const std::string last = Edited(second, 10, 15);
    PatchDescription patch;
    patch.Settings.DirectoryPatch = false;
    PatchEntry entry;
    entry.NewBytes = last;
    entry.Versions = {{"", first, {10, 20}}, {"", second, {}}};
    patch.Entries = {entry};

    const std::string patchPath = scratch / "patch.vnx";
    WriteFileBytes(patchPath, MakePatch(patch));
    WriteFileBytes(sourcePath, first);
    DetachStandardInput();
    ::Run.PatchPath = patchPath;
    CaptureStandardError();
    OpenPatch();
    SetPatchReadPosition(EntriesStart);
    ASSERT_EQ(ReadEntryHeader(), 1);
    CapturedStandardError();

    std::string step;
    ASSERT_TRUE(ApplyVersionStep(CurrentEntry.Versions[0].Record,
                                 CurrentEntry.Versions[0].DataOffset, sourcePath,
                                 CurrentEntry.Versions[0].Window,
                                 CurrentEntry.Versions[1].Record.SourceSize, true, true, step));
    std::string result;
    ASSERT_TRUE(ApplyVersionStep(
        CurrentEntry.Versions[1].Record, CurrentEntry.Versions[1].DataOffset, step,
        CurrentEntry.Versions[1].Window, CurrentEntry.Header.NewSize, false, false, result));
    EXPECT_TRUE(ReadFileBytes(result) == last);
    CloseFile(StepOutputFile);
    for (const std::string& path : {step, result}) {
        ForgetStepOutput(path);
        TryDeleteFile(path);
    }
    CloseFile(PatchFile);
}

}  // namespace
