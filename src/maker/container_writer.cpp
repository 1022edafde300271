// Container fields as little-endian bytes, appended in the order the caller gives them.
#include "maker/container_writer.h"

void WriteU8(ContainerWriter& out, std::uint8_t value) {
    out.bytes.push_back(value);
}

void WriteU16(ContainerWriter& out, std::uint16_t value) {
    WriteU8(out, static_cast<std::uint8_t>(value));
    WriteU8(out, static_cast<std::uint8_t>(value >> 8));
}

void WriteU32(ContainerWriter& out, std::uint32_t value) {
    WriteU16(out, static_cast<std::uint16_t>(value));
    WriteU16(out, static_cast<std::uint16_t>(value >> 16));
}

void WriteBytes(ContainerWriter& out, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.bytes.insert(out.bytes.end(), bytes, bytes + count);
}

void WriteShortString(ContainerWriter& out, const std::string& text) {
    const std::size_t length = text.size() > 255 ? 255 : text.size();
    WriteU8(out, static_cast<std::uint8_t>(length));
    WriteBytes(out, text.data(), length);
}

void WritePatchHeader(ContainerWriter& out, const PatchHeader& header) {
    WriteU32(out, header.PatchMagic);
    WriteU32(out, header.FormatVersion);
    WriteU8(out, header.PatchMode);
    WriteU8(out, header.HeaderFlags);
    WriteBytes(out, header.OpaqueBlock, OpaqueBlockSize);
    WriteU16(out, header.InfoLength);
}

void WriteFileEntryHeader(ContainerWriter& out, const FileEntryHeader& header) {
    WriteU32(out, header.NewChecksum);
    WriteU32(out, static_cast<std::uint32_t>(header.NewSize));
    WriteU32(out, header.NewTimestamp);
    WriteU16(out, header.VersionCount);
    WriteU16(out, header.EntryFlags);
}

void WriteExclusionWindow(ContainerWriter& out, const ExclusionWindow& window) {
    WriteU32(out, static_cast<std::uint32_t>(window.windowOffset));
    WriteU32(out, static_cast<std::uint32_t>(window.windowLength));
}

void WriteVersionRecord(ContainerWriter& out, const VersionRecord& record) {
    WriteU32(out, record.SourceChecksum);
    WriteU32(out, static_cast<std::uint32_t>(record.SourceSize));
    for (std::int32_t length : record.StreamLengths) {
        WriteU32(out, static_cast<std::uint32_t>(length));
    }
    WriteU16(out, record.TailReload);
    WriteU8(out, record.DeltaFlags);
    WriteU8(out, record.ChunkSize);
}

void WritePatchTrailer(ContainerWriter& out) {
    WriteU32(out, static_cast<std::uint32_t>(out.bytes.size() + PatchTrailerSize));
    WriteU32(out, PatchMagic);
}

PatchHeader MakePatchHeader(std::uint8_t patchMode, std::uint8_t headerFlags,
                            std::uint16_t infoLength) {
    PatchHeader header;
    header.PatchMagic = PatchMagic;
    header.FormatVersion = AcceptedFormatVersion;
    header.PatchMode = patchMode;
    header.HeaderFlags = headerFlags;
    header.InfoLength = infoLength;
    return header;
}
