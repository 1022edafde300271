// Writing and recognising the integrity record, and the checksum it holds.
#include "container/integrity_record.h"

#include <cstring>

#include "filesupport/checksum.h"

bool HoldsIntegrityRecord(const std::uint8_t* block) {
    return std::memcmp(block, IntegrityTag, sizeof IntegrityTag) == 0;
}

void WriteIntegrityRecord(std::uint8_t* block, std::uint32_t containerChecksum) {
    std::memset(block, 0, OpaqueBlockSize);
    std::memcpy(block, IntegrityTag, sizeof IntegrityTag);
    block[IntegrityVersionOffset] = IntegrityRecordVersion;
    for (int i = 0; i < 4; ++i) {
        block[IntegrityChecksumOffset + i] =
            static_cast<std::uint8_t>(containerChecksum >> (8 * i));
    }
}

bool IntegrityRecordMatches(const std::uint8_t* block, std::uint32_t containerChecksum) {
    return block[IntegrityVersionOffset] == IntegrityRecordVersion &&
           LoadU32(block + IntegrityChecksumOffset) == containerChecksum;
}

std::uint32_t StartContainerChecksum(const std::uint8_t* headerBytes) {
    const std::uint32_t beforeBlock = CrcUpdate(headerBytes, OpaqueBlockOffset, 0xFFFFFFFF);
    constexpr int afterBlock = OpaqueBlockOffset + OpaqueBlockSize;
    return CrcUpdate(headerBytes + afterBlock, PatchHeaderSize - afterBlock, beforeBlock);
}
