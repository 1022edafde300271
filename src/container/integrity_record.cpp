// Writing, recognising and reading the integrity record, and the checksum it holds.
#include "container/integrity_record.h"

#include <algorithm>
#include <cstring>

#include "container/release_manifest.h"
#include "filesupport/checksum.h"

namespace {

// Each offset is the one before plus that field's width: 9 + 4 gives 13, and 19 + 4 gives 23,
// where the unused bytes begin.
constexpr int VersionOffset = 8;
constexpr int ChecksumOffset = 9;
constexpr int MethodOffset = 13;
constexpr int WindowLogOffset = 14;
constexpr int BodyLengthOffset = 15;
constexpr int ExtensionLengthOffset = 19;
constexpr int StorageRecordEnd = 23;
// Lengths are read as signed 32-bit numbers.
constexpr std::uint32_t LargestLength = 0x7FFFFFFF;

void StoreU32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, to match LoadU32, and one byte at a time because offsets such as 9
        // and 15 are not aligned.
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool RestIsZero(const std::uint8_t* block, int from) {
    return std::all_of(block + from, block + OpaqueBlockSize,
                       [](std::uint8_t byte) { return byte == 0; });
}

bool StorageFieldsAreUsable(const IntegrityRecord& record) {
    // An extension area holds a release manifest, which is read whole into memory.
    if (record.ExtensionLength > LargestManifestLength || record.BodyLength > LargestLength) {
        return false;
    }
    // A body stored as it is has no window, so a window log other than 0 marks the record as
    // unusable. An unknown method byte fails the comparison below.
    if (record.Method == BodyStoredAsIs) {
        return record.WindowLog == 0;
    }
    return record.Method == BodyZstdFrame && record.WindowLog >= SmallestWindowLog &&
           record.WindowLog <= LargestAcceptedWindowLog;
}

}  // namespace

bool HoldsIntegrityRecord(const std::uint8_t* block) {
    return std::memcmp(block, IntegrityTag, sizeof IntegrityTag) == 0;
}

void WriteIntegrityRecord(std::uint8_t* block, const IntegrityRecord& record) {
    // Clearing the whole block first gives the zeros that ReadIntegrityRecord demands from byte 23
    // on in version 2.
    std::memset(block, 0, OpaqueBlockSize);
    std::memcpy(block, IntegrityTag, sizeof IntegrityTag);
    block[VersionOffset] = record.Version;
    StoreU32(block + ChecksumOffset, record.ContainerChecksum);
    // For version 1 the storage fields are dropped, even when the caller has set them.
    if (record.Version == StorageIntegrityRecordVersion) {
        block[MethodOffset] = record.Method;
        block[WindowLogOffset] = record.WindowLog;
        StoreU32(block + BodyLengthOffset, record.BodyLength);
        StoreU32(block + ExtensionLengthOffset, record.ExtensionLength);
    }
}

bool ReadIntegrityRecord(const std::uint8_t* block, IntegrityRecord& record) {
    // Starting from the defaults makes a version-1 record report a body stored as it is, whatever
    // the caller's record held before. After a false return the fields may be partly filled and
    // must not be used.
    record = IntegrityRecord{};
    record.Version = block[VersionOffset];
    record.ContainerChecksum = LoadU32(block + ChecksumOffset);
    // A version-1 record is read as it always was: its unused bytes are not looked at.
    if (record.Version == PlainIntegrityRecordVersion) {
        return true;
    }
    if (record.Version != StorageIntegrityRecordVersion) {
        return false;
    }
    // The cast accepts any byte, since the enum's underlying type is fixed; StorageFieldsAreUsable
    // then rejects values without a name.
    record.Method = static_cast<BodyMethod>(block[MethodOffset]);
    record.WindowLog = block[WindowLogOffset];
    record.BodyLength = LoadU32(block + BodyLengthOffset);
    record.ExtensionLength = LoadU32(block + ExtensionLengthOffset);
    return StorageFieldsAreUsable(record) && RestIsZero(block, StorageRecordEnd);
}

std::uint32_t StartContainerChecksum(const std::uint8_t* extensionArea,
                                     std::int64_t extensionLength,
                                     const std::uint8_t* headerBytes) {
    const std::uint32_t area = CrcUpdate(extensionArea, extensionLength, CrcStart);
    const std::uint32_t beforeBlock = CrcUpdate(headerBytes, OpaqueBlockOffset, area);
    constexpr int afterBlock = OpaqueBlockOffset + OpaqueBlockSize;
    // Header bytes 0 to 9 and 74 to 75 are counted, and the block between them is skipped because
    // it holds the checksum itself. Each call takes the previous register, so the caller can go on
    // feeding the body from the returned value.
    return CrcUpdate(headerBytes + afterBlock, PatchHeaderSize - afterBlock, beforeBlock);
}
