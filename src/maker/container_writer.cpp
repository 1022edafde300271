// Containers from their records, and container fields as little-endian bytes.
#include "maker/container_writer.h"

void WriteU8(ContainerWriter& out, std::uint8_t value) {
    out.Bytes.push_back(value);
}

void WriteU16(ContainerWriter& out, std::uint16_t value) {
    // Low byte first: 0x1234 is stored as 34 12. WriteU32 keeps the same order by writing its low
    // half first.
    WriteU8(out, static_cast<std::uint8_t>(value));
    WriteU8(out, static_cast<std::uint8_t>(value >> 8));
}

void WriteU32(ContainerWriter& out, std::uint32_t value) {
    WriteU16(out, static_cast<std::uint16_t>(value));
    WriteU16(out, static_cast<std::uint16_t>(value >> 16));
}

void WriteBytes(ContainerWriter& out, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.Bytes.insert(out.Bytes.end(), bytes, bytes + count);
}

void WriteShortString(ContainerWriter& out, const std::string& text) {
    // The length has to fit the single byte before the text, so a text of 300 bytes is stored as
    // its first 255.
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
    // WriteContainerStart appends the whole InfoText without a length of its own, so this field
    // must equal its size.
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
    // These lengths are the only ones stored for the streams that WriteVersion appends after the
    // record, so they must match the streams in size and order.
    for (std::int32_t length : record.StreamLengths) {
        WriteU32(out, static_cast<std::uint32_t>(length));
    }
    WriteU16(out, record.TailReload);
    WriteU8(out, record.DeltaFlags);
    WriteU8(out, record.ChunkSize);
}

void WritePatchTrailer(ContainerWriter& out) {
    WriteU32(out, static_cast<std::uint32_t>(out.Bytes.size() + PatchTrailerSize));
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

namespace {

void WriteVersion(ContainerWriter& out, const VersionRecords& version, bool directory,
                  bool windows) {
    // Only directory patches store names; in the other modes the record comes first.
    if (directory) {
        WriteShortString(out, version.Name);
    }
    WriteVersionRecord(out, version.Record);
    if (windows) {
        WriteExclusionWindow(out, version.Window);
    }
    for (const std::vector<std::uint8_t>& stream : version.Streams) {
        WriteBytes(out, stream.data(), stream.size());
    }
}

void WritePatchedEntry(ContainerWriter& out, const EntryRecords& entry, bool directory) {
    WriteFileEntryHeader(out, entry.Header);
    // One flag of the entry decides for the new file's window and for the window of each version,
    // so they are either all present or all absent.
    const bool windows = (entry.Header.EntryFlags & EntryFlagWindows) != 0;
    if (windows) {
        WriteExclusionWindow(out, entry.NewWindow);
    }
    if (directory) {
        WriteShortString(out, entry.Name);
    }
    // No marker ends the versions; the VersionCount already written in the entry header must equal
    // their number.
    for (const VersionRecords& version : entry.Versions) {
        WriteVersion(out, version, directory, windows);
    }
}

void WriteEmbeddedEntry(ContainerWriter& out, const EntryRecords& entry) {
    WriteShortString(out, entry.Name);
    // Contents follow without another length, so EmbeddedSize must be their size.
    WriteU32(out, entry.EmbeddedSize);
    WriteU32(out, entry.EmbeddedTimestamp);
    WriteBytes(out, entry.Contents.data(), entry.Contents.size());
}

}  // namespace

void WriteContainerStart(ContainerWriter& out, const ContainerRecords& records) {
    WritePatchHeader(out, records.Header);
    WriteBytes(out, records.InfoText.data(), records.InfoText.size());
    WriteShortString(out, records.BackupDirName);
    // The two strings are present only under this flag, which is already in the header bytes
    // before them.
    if (records.Header.HeaderFlags & HeaderFlagRegistry) {
        WriteShortString(out, records.RegistryKeyPath);
        WriteShortString(out, records.RegistryValueName);
    }
}

std::vector<std::uint8_t> WriteContainer(const ContainerRecords& records) {
    ContainerWriter out;
    WriteContainerStart(out, records);
    if (records.Header.PatchMode != DirectoryPatchMode) {
        if (!records.Entries.empty()) {
            WritePatchedEntry(out, records.Entries[0], false);
        }
    } else {
        for (const EntryRecords& entry : records.Entries) {
            WriteU8(out, entry.Kind);
            if (entry.Kind == PatchedFileKind) {
                WritePatchedEntry(out, entry, true);
            } else if (entry.Kind == EmbeddedFileKind) {
                WriteEmbeddedEntry(out, entry);
            }
        }
        WriteU8(out, EndOfEntries);
    }
    WritePatchTrailer(out);
    return std::move(out.Bytes);
}
