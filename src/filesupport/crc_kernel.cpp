// The CRC-32 kernels: slicing by 16 on every processor, PCLMULQDQ folding on x86 processors that
// have the instruction and VPCLMULQDQ folding of 32-byte lanes on those that also have AVX2, chosen
// at run time so that the program still runs on those that do not.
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

// The remaining whole blocks folded into the 16-byte remainder; that remainder has the same
// register as everything folded into it, so the sliced kernel finishes it from a zero register
// together with the last few bytes.
__attribute__((target("pclmul"))) inline std::uint32_t FinishFolded(__m128i remainder,
                                                                    const std::uint8_t* bytes,
                                                                    std::size_t length) {
    const __m128i foldBy1 = _mm_set_epi64x(FoldBy1High, FoldBy1Low);
    while (length >= 16) {
        remainder = FoldInto(remainder, LoadBlock(bytes), foldBy1);
        bytes += 16;
        length -= 16;
    }
    alignas(16) std::uint8_t remainderBytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(remainderBytes), remainder);
    return CrcUpdateSliced(bytes, length, CrcUpdateSliced(remainderBytes, 16, 0));
}

// Needs at least FoldingMinimum bytes. Four lanes of 16 bytes fold in parallel over 64-byte
// strides and merge into one, which FinishFolded finishes.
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
    return FinishFolded(remainder, bytes, length);
}

// Below this the wide set-up and the merge of its eight blocks cost more than they save.
constexpr std::size_t WideFoldingMinimum = 256;

// x^(1024+32) and x^(1024-32): the four 32-byte lanes fold over 128-byte strides, each 16-byte
// half of a lane over 1024 bits.
constexpr long long WideFoldLow = 0x1E88EF372;
constexpr long long WideFoldHigh = 0x14A7FE880;

__attribute__((target("pclmul,avx2,vpclmulqdq"))) inline __m256i LoadWideBlock(
    const std::uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// FoldInto on both 16-byte halves of a lane at once.
__attribute__((target("pclmul,avx2,vpclmulqdq"))) inline __m256i FoldWideInto(__m256i remainder,
                                                                              __m256i block,
                                                                              __m256i constants) {
    const __m256i low = _mm256_clmulepi64_epi128(remainder, constants, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(remainder, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), block);
}

// Needs at least WideFoldingMinimum bytes. Four lanes of 32 bytes fold in parallel over 128-byte
// strides; their eight halves, in the order of the message, then fold one after the other into a
// single 16-byte remainder, which FinishFolded finishes.
__attribute__((target("pclmul,avx2,vpclmulqdq"))) std::uint32_t CrcUpdateWideFolded(
    const std::uint8_t* bytes, std::size_t length, std::uint32_t crc) {
    const __m256i foldBy8 = _mm256_set_epi64x(WideFoldHigh, WideFoldLow, WideFoldHigh, WideFoldLow);
    const __m128i foldBy1 = _mm_set_epi64x(FoldBy1High, FoldBy1Low);

    __m256i lanes[4] = {
        _mm256_xor_si256(LoadWideBlock(bytes),
                         _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc)))),
        LoadWideBlock(bytes + 32), LoadWideBlock(bytes + 64), LoadWideBlock(bytes + 96)};
    bytes += 128;
    length -= 128;
    while (length >= 128) {
        for (int lane = 0; lane < 4; ++lane) {
            lanes[lane] = FoldWideInto(lanes[lane], LoadWideBlock(bytes + 32 * lane), foldBy8);
        }
        bytes += 128;
        length -= 128;
    }

    __m128i remainder = _mm256_castsi256_si128(lanes[0]);
    remainder = FoldInto(remainder, _mm256_extracti128_si256(lanes[0], 1), foldBy1);
    for (int lane = 1; lane < 4; ++lane) {
        remainder = FoldInto(remainder, _mm256_castsi256_si128(lanes[lane]), foldBy1);
        remainder = FoldInto(remainder, _mm256_extracti128_si256(lanes[lane], 1), foldBy1);
    }
    return FinishFolded(remainder, bytes, length);
}

bool ProcessorHas(CrcKernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
        case CrcKernel::Sliced:
            return true;
        case CrcKernel::Folded:
            return __builtin_cpu_supports("pclmul");
        case CrcKernel::WideFolded:
            return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2") &&
                   __builtin_cpu_supports("vpclmulqdq");
    }
    return false;
}

#else

bool ProcessorHas(CrcKernel kernel) {
    return kernel == CrcKernel::Sliced;
}

#endif

CrcKernel FastestKernel() {
    for (CrcKernel kernel : {CrcKernel::WideFolded, CrcKernel::Folded}) {
        if (ProcessorHas(kernel)) {
            return kernel;
        }
    }
    return CrcKernel::Sliced;
}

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

bool CrcKernelAvailable(CrcKernel kernel) {
    return ProcessorHas(kernel);
}

std::uint32_t CrcUpdateWith(CrcKernel kernel, const std::uint8_t* bytes, std::size_t length,
                            std::uint32_t crc) {
#if MENDRIX_CRC_FOLDING
    // Each folding kernel hands an input too short for it to the next narrower one.
    if (kernel == CrcKernel::WideFolded && length >= WideFoldingMinimum) {
        return CrcUpdateWideFolded(bytes, length, crc);
    }
    if (kernel != CrcKernel::Sliced && length >= FoldingMinimum) {
        return CrcUpdateFolded(bytes, length, crc);
    }
#endif
    (void)kernel;
    return CrcUpdateSliced(bytes, length, crc);
}

std::uint32_t CrcUpdateFast(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc) {
    static const CrcKernel fastest = FastestKernel();
    return CrcUpdateWith(fastest, bytes, length, crc);
}
