// The CRC-32 kernels: slicing by 16 on every processor, PCLMULQDQ folding on x86 processors that
// have the instruction, chosen at run time so that the program still runs on those that do not.
#include "filesupport/crc_kernel.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define MENDRIX_CRC_FOLDING 1
#endif

namespace {

constexpr std::uint32_t ReflectedPolynomial = 0xEDB88320;
constexpr int SliceWidth = 16;

using CrcRows = std::array<std::array<std::uint32_t, 256>, SliceWidth>;

// Row k, entry i: the register contribution of byte value i followed by k zero bytes.
constexpr CrcRows MakeSlicingRows() {
    CrcRows rows{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ ReflectedPolynomial : crc >> 1;
        }
        rows[0][i] = crc;
    }
    for (int k = 1; k < SliceWidth; ++k) {
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t previous = rows[k - 1][i];
            rows[k][i] = (previous >> 8) ^ rows[0][previous & 0xFF];
        }
    }
    return rows;
}

constexpr CrcRows SlicingRows = MakeSlicingRows();

std::uint32_t LoadLittleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

#if MENDRIX_CRC_FOLDING

// Below this the folding set-up costs more than it saves.
constexpr std::size_t FoldingMinimum = 64;

// The constants are x^n mod P for the IEEE polynomial P, bit-reflected and shifted left by one,
// with n the fold distance in bits plus and minus 32: 4 x 128 bits for the four parallel lanes,
// 128 bits to merge the lanes and to fold single blocks.
constexpr long long FoldBy4Low = 0x154442BD4;   // x^(512+32)
constexpr long long FoldBy4High = 0x1C6E41596;  // x^(512-32)
constexpr long long FoldBy1Low = 0x1751997D0;   // x^(128+32)
constexpr long long FoldBy1High = 0x0CCAA009E;  // x^(128-32)

__attribute__((target("pclmul"))) inline __m128i LoadBlock(const std::uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// A 128-bit remainder moved forward over the fold distance and added to the block found there; the
// sum is congruent, modulo P, to the whole message so far.
__attribute__((target("pclmul"))) inline __m128i FoldInto(__m128i remainder, __m128i block,
                                                          __m128i constants) {
    const __m128i low = _mm_clmulepi64_si128(remainder, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(remainder, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), block);
}

// Needs at least FoldingMinimum bytes. Four lanes of 16 bytes fold in parallel over 64-byte
// strides, merge into one, which takes the remaining whole blocks; the final 16-byte remainder
// has the same register as everything folded into it, so the sliced kernel finishes it from a
// zero register together with the last few bytes.
__attribute__((target("pclmul"))) std::uint32_t CrcUpdateFolded(const std::uint8_t* bytes,
                                                                std::size_t length,
                                                                std::uint32_t crc) {
    const __m128i foldBy4 = _mm_set_epi64x(FoldBy4High, FoldBy4Low);
    const __m128i foldBy1 = _mm_set_epi64x(FoldBy1High, FoldBy1Low);

    __m128i lane0 = _mm_xor_si128(LoadBlock(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i lane1 = LoadBlock(bytes + 16);
    __m128i lane2 = LoadBlock(bytes + 32);
    __m128i lane3 = LoadBlock(bytes + 48);
    bytes += 64;
    length -= 64;
    while (length >= 64) {
        lane0 = FoldInto(lane0, LoadBlock(bytes), foldBy4);
        lane1 = FoldInto(lane1, LoadBlock(bytes + 16), foldBy4);
        lane2 = FoldInto(lane2, LoadBlock(bytes + 32), foldBy4);
        lane3 = FoldInto(lane3, LoadBlock(bytes + 48), foldBy4);
        bytes += 64;
        length -= 64;
    }

    __m128i remainder = FoldInto(lane0, lane1, foldBy1);
    remainder = FoldInto(remainder, lane2, foldBy1);
    remainder = FoldInto(remainder, lane3, foldBy1);
    while (length >= 16) {
        remainder = FoldInto(remainder, LoadBlock(bytes), foldBy1);
        bytes += 16;
        length -= 16;
    }

    alignas(16) std::uint8_t remainderBytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(remainderBytes), remainder);
    return CrcUpdateSliced(bytes, length, CrcUpdateSliced(remainderBytes, 16, 0));
}

bool ProcessorCanFold() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

#endif

}  // namespace

std::uint32_t CrcUpdateSliced(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc) {
    const CrcRows& t = SlicingRows;
    while (length >= SliceWidth) {
        crc ^= LoadLittleEndian32(bytes);
        crc = t[15][crc & 0xFF] ^ t[14][(crc >> 8) & 0xFF] ^ t[13][(crc >> 16) & 0xFF] ^
              t[12][crc >> 24] ^ t[11][bytes[4]] ^ t[10][bytes[5]] ^ t[9][bytes[6]] ^
              t[8][bytes[7]] ^ t[7][bytes[8]] ^ t[6][bytes[9]] ^ t[5][bytes[10]] ^ t[4][bytes[11]] ^
              t[3][bytes[12]] ^ t[2][bytes[13]] ^ t[1][bytes[14]] ^ t[0][bytes[15]];
        bytes += SliceWidth;
        length -= SliceWidth;
    }
    for (; length > 0; --length, ++bytes) {
        crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

std::uint32_t CrcUpdateFast(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc) {
#if MENDRIX_CRC_FOLDING
    static const bool canFold = ProcessorCanFold();
    if (canFold && length >= FoldingMinimum) {
        return CrcUpdateFolded(bytes, length, crc);
    }
#endif
    return CrcUpdateSliced(bytes, length, crc);
}
