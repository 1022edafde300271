// The file checksum: its table, known answers, exclusion windows, and the fast kernels held to a
// byte-at-a-time reference over seeded random data.
#include "filesupport/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filesupport/crc_kernel.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The register, one bit at a time, straight from the polynomial.
std::uint32_t BitwiseCrc(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc) {
    for (std::size_t i = 0; i < length; ++i) {
        // The byte enters at the low end and the register shifts right, so the lowest bit leaves
        // first, and a one that leaves folds the polynomial in. No table is used here, which lets
        // CrcTableTest check CrcTable against it.
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    }
    return crc;
}

// The table step, one byte at a time.
std::uint32_t ReferenceCrc(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc) {
    for (std::size_t i = 0; i < length; ++i) {
        // One lookup stands for eight steps of BitwiseCrc: the low register byte combined with the
        // input byte picks the entry, and the other three bytes move down.
        crc = CrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

// Starts from all ones and returns the register as it stands, without the final inversion of the
// usual CRC-32. The expected values for FileChecksum are built on this form.
std::uint32_t ReferenceCrc(const Bytes& bytes) {
    return ReferenceCrc(bytes.data(), bytes.size(), 0xFFFFFFFF);
}

// The generator is taken by reference and advances one draw per byte, so the data depends on the
// seed and on every draw made before. Adding a draw earlier in a test changes all that follows.
Bytes RandomBytes(std::mt19937& random, std::size_t length) {
    Bytes bytes(length);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// The range is half open and must satisfy start <= end <= size, as the iterators are not checked.
// From ten bytes, 2 to 5 drops bytes 2, 3 and 4 and leaves seven.
Bytes WithoutRange(const Bytes& bytes, std::size_t start, std::size_t end) {
    Bytes rest(bytes.begin(), bytes.begin() + start);
    rest.insert(rest.end(), bytes.begin() + end, bytes.end());
    return rest;
}

// Members are destroyed in reverse order, so the handle goes before the directory is removed with
// the file in it.
struct ChecksumFile {
    ScratchDirectory directory;
    FileHandle handle;
};

void OpenWith(ChecksumFile& file, const Bytes& bytes) {
    const std::string path = file.directory / "file.bin";
    WriteFileBytes(path, bytes);
    // A fatal assertion needs a function that returns void and leaves only that function: after a
    // failed open the caller still runs on, with the failure recorded.
    ASSERT_TRUE(OpenForReading(path, file.handle));
}

// Makes a new file for each call and closes it before the scratch directory is removed. A window
// of 0, 0 excludes nothing.
std::uint32_t ChecksumOf(const Bytes& bytes, std::int32_t windowOffset, std::int32_t windowLength) {
    ChecksumFile file;
    OpenWith(file, bytes);
    const std::uint32_t crc = FileChecksum(file.handle, windowOffset, windowLength);
    CloseFile(file.handle);
    return crc;
}

Bytes VectorOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(CrcTableTest, IsTheStandardTableOfTheReflectedPolynomial) {
    EXPECT_EQ(CrcTable[0], 0x00000000u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
    // From a register of 0, running the single byte i through the bitwise form gives exactly entry
    // i, so the whole table is checked and not just the three samples above.
    for (int i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        EXPECT_EQ(CrcTable[i], BitwiseCrc(&byte, 1, 0)) << "entry " << i;
    }
}

TEST(CrcUpdateTest, KnownAnswers) {
    struct Case {
        std::string bytes;
        std::uint32_t crc;
    };
    // The values are raw registers. Where the customary inverted CRC-32 is written, "~" turns it
    // back; "abc" is given raw already, and the empty string leaves the starting register.
    const Case cases[] = {
        {"", 0xFFFFFFFF},
        {"abc", 0xCADBBE3D},
        {"123456789", ~0xCBF43926u},
        {std::string(1, '\0'), ~0xD202EF8Du},
        {std::string(32, '\0'), ~0x190A55ADu},
        {std::string(32, '\xFF'), ~0xFF6CAB0Bu},
        {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CrcUpdate(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), 0xFFFFFFFF),
                  c.crc)
            << '"' << c.bytes << '"';
        EXPECT_EQ(ChecksumOf(VectorOf(c.bytes), 0, 0), c.crc) << '"' << c.bytes << '"';
    }
    // 'a' is 0x61, so the entry is 0x9E, and the register of all ones shifted by eight bits leaves
    // 0x00FFFFFF.
    EXPECT_EQ(CrcUpdateByte('a', 0xFFFFFFFF), CrcTable[0xFF ^ 'a'] ^ 0x00FFFFFF);
    EXPECT_EQ(CrcUpdate("abc", 0, 0x12345678), 0x12345678u);
    // A negative length must act like zero; converted to an unsigned size it would run far beyond
    // the buffer.
    EXPECT_EQ(CrcUpdate("abc", -1, 0x12345678), 0x12345678u);
}

// Lengths around the kernels' 16-, 64-, 128- and 256-byte blocks and the file reader's 256 KiB
// pieces, at every alignment of the start, from random registers: every kernel this processor runs
// agrees with the reference.
TEST(CrcUpdateTest, KernelsMatchTheReferenceOnRandomData) {
    const std::uint32_t seed = 20240611;
    std::mt19937 random(seed);
    // The extra 128 bytes leave room for the largest case: a start of up to 63 and a length of 3
    // MiB + 63 need 126 bytes beyond 3 MiB.
    const Bytes data = RandomBytes(random, 3 * 1024 * 1024 + 128);

    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 4096; ++length) {
        lengths.push_back(length);
    }
    for (std::size_t block : {16 * 1024, 64 * 1024, 256 * 1024, 1024 * 1024, 3 * 1024 * 1024}) {
        for (std::size_t near : {block - 17, block - 1, block, block + 1, block + 15, block + 63}) {
            lengths.push_back(near);
        }
    }

    for (std::size_t length : lengths) {
        const std::size_t start = random() % 64;
        const std::uint32_t crc = random();
        const std::uint8_t* bytes = data.data() + start;
        const std::uint32_t expected = ReferenceCrc(bytes, length, crc);
        ASSERT_EQ(CrcUpdate(bytes, static_cast<std::int64_t>(length), crc), expected)
            << "seed " << seed << ", length " << length << ", start " << start;
        for (CrcKernel kernel : {CrcKernel::Sliced, CrcKernel::Folded, CrcKernel::WideFolded}) {
            // Kernels this processor cannot run are skipped, so a pass speaks only for those
            // available on the machine.
            if (CrcKernelAvailable(kernel)) {
                ASSERT_EQ(CrcUpdateWith(kernel, bytes, length, crc), expected)
                    << "kernel " << static_cast<int>(kernel) << ", seed " << seed << ", length "
                    << length << ", start " << start;
            }
        }
    }
}

TEST(CrcUpdateTest, RegisterRunsOnAcrossCalls) {
    const std::uint32_t seed = 77;
    std::mt19937 random(seed);
    const Bytes data = RandomBytes(random, 100000);
    for (int round = 0; round < 50; ++round) {
        // The split lies between 0 and size - 1: the head may be empty, but the tail has at least
        // one byte.
        const std::size_t split = random() % data.size();
        const std::uint32_t head =
            CrcUpdate(data.data(), static_cast<std::int64_t>(split), 0xFFFFFFFF);
        // The head's result goes straight in as the tail's starting register, which works only
        // because CrcUpdate does not invert what it returns.
        EXPECT_EQ(
            CrcUpdate(data.data() + split, static_cast<std::int64_t>(data.size() - split), head),
            ReferenceCrc(data))
            << "seed " << seed << ", split " << split;
    }
}

TEST(FileChecksumTest, WindowCases) {
    std::mt19937 random(5);
    const Bytes data = RandomBytes(random, 1000);
    const std::uint32_t whole = ReferenceCrc(data);
    struct Case {
        const char* what;
        std::int32_t windowOffset;
        std::int32_t windowLength;
        std::uint32_t crc;
    };
    // A window that runs past the end is cut there: 700 + 5000 on 1000 bytes leaves the first 700.
    // One that starts at or after the end, or has a negative part, excludes nothing. With
    // 0x7FFFFFFF as length, an end computed in 32 signed bits would overflow, so that case holds
    // the sum to a wider range. Excluding every byte leaves the starting register.
    const Case cases[] = {
        {"no window", 0, 0, whole},
        {"length 0, offset inside", 500, 0, whole},
        {"length 0, offset beyond the end", 5000, 0, whole},
        {"offset 0", 0, 300, ReferenceCrc(WithoutRange(data, 0, 300))},
        {"inside", 100, 250, ReferenceCrc(WithoutRange(data, 100, 350))},
        {"one byte at the end", 999, 1, ReferenceCrc(WithoutRange(data, 999, 1000))},
        {"to the end", 700, 300, ReferenceCrc(WithoutRange(data, 700, 1000))},
        {"past the end", 700, 5000, ReferenceCrc(WithoutRange(data, 700, 1000))},
        {"past the 32-bit range", 700, 0x7FFFFFFF, ReferenceCrc(WithoutRange(data, 700, 1000))},
        {"whole file", 0, 1000, 0xFFFFFFFF},
        {"more than the whole file", 0, 1001, 0xFFFFFFFF},
        {"offset at the end", 1000, 10, whole},
        {"offset beyond the end", 2000, 10, whole},
        {"negative offset", -1, 10, whole},
        {"negative length", 10, -1, whole},
    };
    ChecksumFile file;
    OpenWith(file, data);
    // All cases share one handle, so each call has to find the start of the file itself, wherever
    // the last one stopped.
    for (const Case& c : cases) {
        EXPECT_EQ(FileChecksum(file.handle, c.windowOffset, c.windowLength), c.crc) << c.what;
    }
    EXPECT_EQ(ChecksumOf({}, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ChecksumOf({}, 0, 10), 0xFFFFFFFFu);
}

TEST(FileChecksumTest, FilesDifferingOnlyInsideTheWindowMatch) {
    std::mt19937 random(11);
    const Bytes first = RandomBytes(random, 4000);
    Bytes insideChanged = first;
    for (std::size_t i = 1000; i < 1500; ++i) {
        // XOR with a nonzero value changes every byte of the window, whatever the random data
        // holds.
        insideChanged[i] ^= 0x5A;
    }
    Bytes edgeChanged = first;
    // The window covers 1000 to 1499, so byte 1500 is the first one counted again; a window one
    // byte too long would hide this change.
    edgeChanged[1500] ^= 1;
    EXPECT_EQ(ChecksumOf(first, 1000, 500), ChecksumOf(insideChanged, 1000, 500));
    EXPECT_NE(ChecksumOf(first, 1000, 500), ChecksumOf(edgeChanged, 1000, 500));
    // Without a window the same changes do show, so the match above comes from the exclusion.
    EXPECT_NE(ChecksumOf(first, 0, 0), ChecksumOf(insideChanged, 0, 0));
}

// The file's position before the call does not matter, and sizes straddle the reader's pieces.
TEST(FileChecksumTest, MatchesTheReferenceOnRandomFilesAndWindows) {
    const std::uint32_t seed = 424242;
    std::mt19937 random(seed);
    for (std::size_t size :
         {std::size_t{1}, std::size_t{4097}, std::size_t{256 * 1024 - 1}, std::size_t{256 * 1024},
          std::size_t{256 * 1024 + 1}, std::size_t{3 * 1024 * 1024 + 5}}) {
        const Bytes data = RandomBytes(random, size);
        ChecksumFile file;
        OpenWith(file, data);
        for (int round = 0; round < 8; ++round) {
            const std::size_t offset = random() % size;
            // The + 1 lets the window reach the end of the file exactly, and never past it. For
            // size 1 the offset is 0 and the length 0 or 1, so both no exclusion and full
            // exclusion can occur.
            const std::size_t length = random() % (size - offset + 1);
            ASSERT_TRUE(SetFilePosition(file.handle, static_cast<std::int64_t>(random() % size)));
            EXPECT_EQ(FileChecksum(file.handle, static_cast<std::int32_t>(offset),
                                   static_cast<std::int32_t>(length)),
                      ReferenceCrc(WithoutRange(data, offset, offset + length)))
                << "seed " << seed << ", size " << size << ", window " << offset << "+" << length;
        }
        EXPECT_EQ(FileChecksum(file.handle, 0, 0), ReferenceCrc(data))
            << "seed " << seed << ", size " << size;
    }
}

TEST(RangeChecksumTest, EmptyAndFailedRanges) {
    ChecksumFile file;
    OpenWith(file, VectorOf("0123456789"));
    std::uint8_t next = 0;

    EXPECT_EQ(RangeChecksum(file.handle, 4, 4, 0x1234), 0x1234u);
    ASSERT_TRUE(ReadBlock(file.handle, &next, 1));
    EXPECT_EQ(next, '4') << "an empty range still positions the file at its start";

    // An end before the start counts as an empty range: the register comes back unchanged and the
    // file still moves to 6.
    EXPECT_EQ(RangeChecksum(file.handle, 6, 2, 0x1234), 0x1234u);
    ASSERT_TRUE(ReadBlock(file.handle, &next, 1));
    EXPECT_EQ(next, '6');

    // The end is exclusive: 2 to 5 covers "234".
    EXPECT_EQ(RangeChecksum(file.handle, 2, 5, 0xFFFFFFFF), ReferenceCrc(VectorOf("234")));
    // The range asks for 15 bytes where five remain. The register must come back as given, not
    // advanced over "56789".
    EXPECT_EQ(RangeChecksum(file.handle, 5, 20, 0x1234), 0x1234u)
        << "a piece that cannot be read in full adds nothing";
}

}  // namespace
