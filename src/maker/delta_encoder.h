// Making the delta that turns one version of a file into the next: its VersionRecord and its five
// streams.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "container/container_format.h"
#include "maker/container_writer.h"
#include "maker/delta_stream_writer.h"
#include "platform/platform.h"

// One input of a delta: bytes in memory, or a file mapping whose pages are given back once the
// delta or the pass that read them is done, so that a maker of many files holds only those it is
// working on.
struct DeltaInput {
    std::span<const std::uint8_t> Bytes;
    const platform::MappedFile* Mapping = nullptr;

    DeltaInput(std::span<const std::uint8_t> inMemory) : Bytes(inMemory) {}
    DeltaInput(const platform::MappedFile& file)
        : Bytes(file.Bytes, static_cast<std::size_t>(file.Size)), Mapping(&file) {}
};

inline constexpr std::uint16_t TailReloadChoices[] = {2, 4, 8, 16, 32, 64, 256, 0};

// What the candidate encodings of a delta are ranked by: the bytes of their streams, as a plain
// body stores them, or what those take compressed.
enum class DeltaRanking { StreamBytes, CompressedBytes };

// The format switches of a delta, and how its encoding is chosen.
struct DeltaOptions {
    // Bit 0 (DeltaFlagSumRange): the address range is the sum of the two sizes, which lets every
    // copy be encoded; clear, it is the larger size and copies whose offset does not fit become
    // literal. Bit 1 (DeltaFlagLiteralTails): tail bytes stored as they are rather than as
    // differences to the old bytes.
    std::uint8_t DeltaFlags = DeltaFlagSumRange;
    // With bit 1 clear, a text's delta is also encoded with literal tails, and the smaller one
    // kept: the tails of edited text hold new words, which compress better as they are than as
    // differences to the words they replace.
    bool ChooseTailForm = true;
    // How many copies share one tail length: 0 keeps the first one for the whole delta, 1 gives
    // every copy its own. With ChooseTailReload, each of TailReloadChoices is tried as well and
    // the one that gives the smallest delta is taken.
    std::uint16_t TailReload = 1;
    bool ChooseTailReload = true;
    // The piece size of inserted data, 1 to 255; each piece costs one bit.
    std::uint8_t ChunkSize = 255;
    DeltaRanking Ranking = DeltaRanking::CompressedBytes;
};

// The delta from the old bytes to the new ones, with the old version's window left out of its
// SourceChecksum; the name is left empty. Deterministic. Memory: both inputs (the lookups read them
// all over; mapped ones are given back when the delta is done), the streams of two encodings and,
// ranked by compressed size, a compressed copy of one, the indexes of FindMatches, and the
// matches of the encoding kept besides those of the one being tried. A ChunkSize
// of 0, or an input of 2 GiB or more, ends the run.
VersionRecords EncodeDelta(const DeltaInput& oldInput, const DeltaInput& newInput,
                           const ExclusionWindow& oldWindow, const DeltaOptions& options);

// The checksum the applier computes over a file of these bytes, with the window left out: CRC-32
// from 0xFFFFFFFF without final inversion. Parts of the window outside the bytes are ignored. Of a
// mapped input, the pages are given back behind the pass, each once.
std::uint32_t BytesChecksum(const DeltaInput& input, const ExclusionWindow& window);

// Gives back a mapped input's pages that lie wholly within length bytes from offset; they stay
// readable, and are read from the file again when next touched. The bytes in memory stay as they
// are. A pass gives back the pieces it has passed, not all below it again: every call costs the
// system a walk over the whole range.
void GiveBackPages(const DeltaInput& input, std::int64_t offset, std::int64_t length);
// How far a pass moves between two give-backs: about what a pass holds of a mapped input, small
// beside the files; a multiple of every page size.
inline constexpr std::int64_t GiveBackInterval = std::int64_t{1} << 20;
