// Building whole patch containers, single-file or directory, from in-memory descriptions of the new
// files and their known old versions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "maker/container_writer.h"
#include "maker/delta_encoder.h"

// One known old version of a patched file.
struct OldVersion {
    // Directory patches: the old file's name relative to the source directory, "\" separating its
    // directories; empty when it is the entry's own name.
    std::string Name;
    std::string Bytes;
    ExclusionWindow Window;  // left out of its checksum
    // When set, the version's bytes are this mapping's, and Bytes is not used.
    const platform::MappedFile* Mapping = nullptr;
};

struct PatchEntry {
    EntryKind Kind = PatchedFileKind;  // PatchedFileKind or EmbeddedFileKind
    // Directory patches: the name relative to the target directory, "\" separating its directories.
    std::string Name;
    std::string NewBytes;         // the new file, or the embedded file's contents
    std::uint32_t Timestamp = 0;  // DosTimestamp given to the written file
    bool Optional = false;        // patched files only: the software works without it
    // Oldest first: each version's delta turns it into the next one, the last one's into NewBytes.
    std::vector<OldVersion> Versions;
    // Patched files: left out of the new file's checksum. The entry has windows when it or a
    // version's window is not empty.
    ExclusionWindow NewWindow;
    // Patched files: when set, the new file's bytes are this mapping's, and NewBytes is not used.
    const platform::MappedFile* NewMapping = nullptr;
};

// How the container's body is written: as it is, the container every applier of the format reads
// (with an integrity record of version 1), or as one zstd frame (version 2, HeaderFlags bit 0).
enum class BodyStorage { Plain, Compressed };

// The window of a compressed body fits the body, up to this limit unless asked for more: 8 MiB.
inline constexpr int DefaultWindowLimitLog = 23;

struct ContainerStorage {
    BodyStorage Body = BodyStorage::Plain;
    int WindowLimitLog = DefaultWindowLimitLog;  // at most LargestAcceptedWindowLog
};

struct PatchSettings {
    bool DirectoryPatch = true;
    // Shown before anything is checked; a zero byte is a line break, "#%" ends what is shown.
    std::string InfoText;
    std::string BackupDirName = "Backup";
    bool HasRegistryLocation = false;
    std::string RegistryKeyPath;
    std::string RegistryValueName;
    DeltaOptions Delta;
    ContainerStorage Storage;
};

// A whole patch as the maker takes it.
struct PatchDescription {
    PatchSettings Settings;
    std::vector<PatchEntry> Entries;  // a single-file patch takes exactly one patched entry
};

// Header, info text, backup name and registry location: everything before the entries. Settings
// an applier would refuse (an info text above 1,000 bytes, a string above 255 bytes, a directory
// patch's backup name that is no subdirectory) end the run with a text saying so.
ContainerRecords BeginPatch(const PatchSettings& settings);
// One entry, its deltas encoded from the versions as given. Entries an applier would refuse (more
// than 20 versions, a file of 2 GiB or more, a name that is empty, too long or leaves its
// directory, an embedded file in a single-file patch) end the run with a text saying so. Memory:
// the encoder's, for the largest pair of consecutive versions.
void AppendEntry(ContainerRecords& records, const PatchSettings& settings, const PatchEntry& entry);
// One entry's records, checked and with its deltas encoded as AppendEntry appends them.
EntryRecords MakeEntryRecords(const PatchSettings& settings, const PatchEntry& entry);
// The bytes an entry takes in a directory patch.
std::int64_t EntryBytes(const EntryRecords& entry);
// What an entry is expected to take in the body the settings store: its bytes in a plain one, its
// records and the estimate of its compressed data in a compressed one, for choosing between two
// entries of one file.
std::int64_t StoredEntryBytes(const PatchSettings& settings, const EntryRecords& entry);

// The container's bytes, stored as asked (a body that compression does not shrink, and every body
// in a build without zstd, is stored as it is), with
// the integrity record in the header's OpaqueBlock: nothing may change them afterwards. A patch
// that carries a manifest starts with its extension area, the container right behind it, and has
// a version-2 record that claims the area, whatever its body's storage. A manifest above the
// applier's bounds, or with a name it would refuse, ends the run with a text saying so.
std::vector<std::uint8_t> EndPatch(const ContainerRecords& records,
                                   const ContainerStorage& storage);
// The window log of a compressed body of this length: the smallest window that holds the body, at
// most 2^windowLimitLog bytes.
int BodyWindowLog(std::size_t bodyLength, int windowLimitLog);

// The whole container. Deterministic.
std::vector<std::uint8_t> MakePatch(const PatchDescription& patch);
// The records of the whole container, before the integrity record.
ContainerRecords MakePatchRecords(const PatchDescription& patch);

// The bytes of a version, or of the new file, where they are: in memory or mapped.
DeltaInput InputOf(const OldVersion& version);
DeltaInput NewInputOf(const PatchEntry& entry);

// Leaves out the old versions an applier never needs: one that holds the new file under the
// entry's own name (the applier finds it new as it stands), and one that repeats the version kept
// before it, name and contents alike.
void LeaveOutRedundantVersions(PatchEntry& entry);

// The DosTimestamp of a local date and time; odd seconds round down, and times outside 1980 to
// 2107 become the nearest time the format holds.
std::uint32_t MakeDosTimestamp(int year, int month, int day, int hour, int minute, int second);
