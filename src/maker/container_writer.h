// Writes patch containers: a whole container from its records, exactly as they are given, or field
// by field for the tests that need bytes no record describes. The maker's rules sit on top of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/delta_format.h"
#include "container/release_manifest.h"

// The container being written field by field. Byte 0 is the first byte of the PatchHeader.
struct ContainerWriter {
    std::vector<std::uint8_t> Bytes;
};

// One old version of a patched entry as it stands in the container.
struct VersionRecords {
    std::string Name;  // directory patches: the VersionName, empty for the entry's own name
    VersionRecord Record;
    ExclusionWindow Window;  // written when the entry's flags say it has windows
    std::vector<std::uint8_t> Streams[DeltaStreamCount];
};

struct EntryRecords {
    // In a directory patch any byte is written as the kind; a kind other than the two below has
    // nothing after it.
    std::uint8_t Kind = PatchedFileKind;
    std::string Name;  // directory patches: the EntryName
    // Patched files.
    FileEntryHeader Header;
    ExclusionWindow NewWindow;  // written when Header.EntryFlags has EntryFlagWindows
    std::vector<VersionRecords> Versions;
    // Embedded files.
    std::uint32_t EmbeddedSize = 0;
    std::uint32_t EmbeddedTimestamp = 0;
    std::string Contents;
};

struct ContainerRecords {
    PatchHeader Header;
    std::string InfoText;
    std::string BackupDirName = "Backup";
    // Written when the header's flags have HeaderFlagRegistry.
    std::string RegistryKeyPath;
    std::string RegistryValueName;
    // A single-file patch writes its first entry only, without kind, name or version names; a
    // directory patch writes them all and the end of the entries.
    std::vector<EntryRecords> Entries;
    // When set, the finished patch carries the manifest in its extension area (see EndPatch);
    // WriteContainer writes the container alone.
    bool CarriesManifest = false;
    ReleaseManifest Manifest;
};

// The container's bytes, the PatchTrailer counting them. Nothing is checked or derived: a record
// that does not fit the format gives a container that does not either.
std::vector<std::uint8_t> WriteContainer(const ContainerRecords& records);

// The header, info text, backup name and registry strings: everything before the entries.
void WriteContainerStart(ContainerWriter& out, const ContainerRecords& records);

// A header with the magic, format version 190 and the given mode, flags and info length.
PatchHeader MakePatchHeader(std::uint8_t patchMode, std::uint8_t headerFlags,
                            std::uint16_t infoLength);

// Field by field, appended in the order the caller gives them.

void WriteU8(ContainerWriter& out, std::uint8_t value);
void WriteU16(ContainerWriter& out, std::uint16_t value);
void WriteU32(ContainerWriter& out, std::uint32_t value);
void WriteBytes(ContainerWriter& out, const void* data, std::size_t count);
// One length byte, then the text; a text above 255 bytes is cut to its first 255.
void WriteShortString(ContainerWriter& out, const std::string& text);
void WritePatchHeader(ContainerWriter& out, const PatchHeader& header);
void WriteFileEntryHeader(ContainerWriter& out, const FileEntryHeader& header);
void WriteExclusionWindow(ContainerWriter& out, const ExclusionWindow& window);
void WriteVersionRecord(ContainerWriter& out, const VersionRecord& record);
// The PatchTrailer: ContainerLength counts everything written so far plus the trailer itself.
void WritePatchTrailer(ContainerWriter& out);

// The bytes held in a string, as the encoder and the checksums take them.
inline std::span<const std::uint8_t> BytesOf(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}
