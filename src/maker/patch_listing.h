// What a patch holds, read through the applier's own container code: a patch file or a
// self-applying executable is opened, checked and walked as a run would, so that a damaged one ends
// with the message the applier gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/release_manifest.h"

struct VersionListing {
    std::string Name;  // directory patches: the old file's name, the entry's own when not renamed
    VersionRecord Record;
    ExclusionWindow Window;
};

struct EntryListing {
    EntryKind Kind = PatchedFileKind;
    std::string Name;  // as the applier shows it; empty in a single-file patch
    // Patched files.
    FileEntryHeader Header;
    ExclusionWindow NewWindow;
    std::vector<VersionListing> Versions;
    // Embedded files.
    std::int32_t EmbeddedSize = 0;
    std::uint32_t EmbeddedTimestamp = 0;
};

struct PatchListing {
    std::string PatchPath;
    std::int64_t FileSize = 0;
    std::int64_t ContainerLength = 0;  // less than FileSize for a self-applying executable
    PatchHeader Header;
    bool IntegrityRecord = false;    // present, and then it holds: one that does not ends the run
    std::uint8_t RecordVersion = 0;  // of a record that is present
    // How the body (between the header and the trailer) is stored, its length as stored, and its
    // length as the applier reads it.
    bool CompressedBody = false;
    int WindowLog = 0;  // of a compressed body's frame
    std::int64_t StoredBodyLength = 0;
    std::int64_t BodyLength = 0;
    // The release manifest in the extension area, with the area's length, when there is one.
    bool CarriesManifest = false;
    std::int64_t ManifestLength = 0;
    ReleaseManifest Manifest;
    std::string ShownInfoText;  // as the applier shows it, with its line breaks
    std::string BackupDirName;
    std::string RegistryKeyPath;
    std::string RegistryValueName;
    std::vector<EntryListing> Entries;
};

// Memory: the entries' records; the body is buffered in a work file as for a run, which is
// removed afterwards.
PatchListing ListPatch(const std::string& patchPath);

// The listing as text, one line per header field, entry and version, totals at the end; and the
// same as one JSON document.
std::string ListingText(const PatchListing& listing);
std::string ListingJson(const PatchListing& listing);
