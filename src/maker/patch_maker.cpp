// Whole patch containers: the settings before the entries, each entry with its chain of deltas, and
// the end; every value is held to what an applier accepts before it is written.
#include "maker/patch_maker.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "console/messages.h"
#include "container/entry_names.h"
#include "container/integrity_record.h"
#include "filesupport/checksum.h"
#include "maker/body_compression.h"

namespace {

// Builds a patch in three stages that share one ContainerRecords: BeginPatch checks the settings
// and makes the header, AppendEntry checks and encodes one file at a time, and EndPatch turns the
// records into bytes. EndPatch may replace the body by one compressed frame, then puts the
// manifest's area in front and fills in the integrity record last. MakePatch runs these stages for
// a whole PatchDescription. Entries are checked before they are encoded, and later narrowing casts
// depend on those checks.
constexpr std::size_t LongestShortString = 255;
// Sizes are read as signed 32-bit numbers.
constexpr std::size_t LargestFileSize = 0x7FFFFFFF;

void RequireShortString(const std::string& text, const std::string& what) {
    // RecordBytes counts one byte beside each name, and a length held in one byte reaches 255. A
    // text of 255 bytes passes, one of 256 does not.
    if (text.size() > LongestShortString) {
        FatalText(what + " \"" + text + "\" is longer than 255 bytes.");
    }
}

// The applier refuses control characters in every name, and in file names what its system's
// names may not hold. The name is not shown: it may hold what a terminal acts on.
void RequireFileNameCharacters(const std::string& name, const std::string& what) {
    if (NameHoldsForbiddenCharacter(name)) {
        FatalText(what + " holds a character that no file name may hold.");
    }
}

// A name joined to the source or target directory must name something inside it.
void RequireRelativeName(const std::string& name, const std::string& what) {
    RequireShortString(name, what);
    RequireFileNameCharacters(name, what);
    if (name.empty() || !NameStaysInside(name)) {
        FatalText(what + " \"" + name + "\" is no name inside its directory.");
    }
}

void RequireFileSize(const DeltaInput& input, const std::string& name) {
    // 2147483647 bytes still pass and 2147483648 do not; the cast of NewSize to a signed 32-bit
    // number relies on this.
    if (input.Bytes.size() > LargestFileSize) {
        FatalText("The file \"" + name + "\" is 2 GiB or larger.");
    }
}

void RequireUsableEntry(const PatchSettings& settings, const PatchEntry& entry) {
    if (settings.DirectoryPatch) {
        RequireRelativeName(entry.Name, "The entry name");
    } else if (entry.Kind != PatchedFileKind) {
        FatalText("A single-file patch holds one patched file and no embedded file.");
    }
    RequireFileSize(NewInputOf(entry), entry.Name);
    if (entry.Versions.size() > MaxVersionCount) {
        FatalText("The file \"" + entry.Name + "\" has more than 20 old versions.");
    }
    for (const OldVersion& version : entry.Versions) {
        // An empty version name stands for the entry's own name, which was checked above.
        if (settings.DirectoryPatch && !version.Name.empty()) {
            RequireRelativeName(version.Name, "The old version name");
        }
        RequireFileSize(InputOf(version), version.Name.empty() ? entry.Name : version.Name);
    }
}

// One non-empty window anywhere gives the whole entry its window flag, and RecordBytes then counts
// eight bytes for the entry and eight per version: 32 bytes with three versions, even if two of
// them have no window.
bool HasWindows(const PatchEntry& entry) {
    return entry.NewWindow.windowLength != 0 ||
           std::any_of(entry.Versions.begin(), entry.Versions.end(),
                       [](const OldVersion& version) { return version.Window.windowLength != 0; });
}

EntryRecords PatchedEntryRecords(const PatchSettings& settings, const PatchEntry& entry) {
    EntryRecords records;
    records.Kind = PatchedFileKind;
    records.Name = entry.Name;
    const bool windows = HasWindows(entry);
    const DeltaInput newInput = NewInputOf(entry);
    records.Header.NewChecksum = BytesChecksum(newInput, entry.NewWindow);
    records.Header.NewSize = static_cast<std::int32_t>(newInput.Bytes.size());
    records.Header.NewTimestamp = entry.Timestamp;
    records.Header.VersionCount = static_cast<std::uint16_t>(entry.Versions.size());
    records.Header.EntryFlags = static_cast<std::uint16_t>(
        (windows ? EntryFlagWindows : 0) | (entry.Optional ? EntryFlagOptional : 0));
    records.NewWindow = entry.NewWindow;
    DeltaOptions options = settings.Delta;
    // The ranking follows what will be stored: in an uncompressed body the stream bytes count as
    // they are. options is a copy, so the caller's settings keep their ranking.
    if (settings.Storage.Body == BodyStorage::Plain || !BodyCompressionBuilt) {
        options.Ranking = DeltaRanking::StreamBytes;
    }
    // Each version's delta leads to the next version, and the last one to the new file: with old
    // versions A, B, C and new file N the deltas are A to B, B to C and C to N. Reordering or
    // dropping a version therefore changes its neighbour's delta too.
    for (std::size_t k = 0; k < entry.Versions.size(); ++k) {
        const OldVersion& version = entry.Versions[k];
        const DeltaInput next =
            k + 1 < entry.Versions.size() ? InputOf(entry.Versions[k + 1]) : newInput;
        records.Versions.push_back(EncodeDelta(InputOf(version), next, version.Window, options));
        records.Versions.back().Name = settings.DirectoryPatch ? version.Name : std::string();
    }
    return records;
}

EntryRecords EmbeddedEntryRecords(const PatchEntry& entry) {
    EntryRecords records;
    records.Kind = EmbeddedFileKind;
    records.Name = entry.Name;
    records.EmbeddedSize = static_cast<std::uint32_t>(entry.NewBytes.size());
    records.EmbeddedTimestamp = entry.Timestamp;
    records.Contents = entry.NewBytes;
    return records;
}

const std::string& EffectiveName(const OldVersion& version, const PatchEntry& entry) {
    return version.Name.empty() ? entry.Name : version.Name;
}

// Compared in pieces, so that mapped inputs are given back as the comparison goes.
bool SameBytes(const DeltaInput& a, const DeltaInput& b) {
    const auto size = static_cast<std::int64_t>(a.Bytes.size());
    if (size != static_cast<std::int64_t>(b.Bytes.size())) {
        return false;
    }
    // The last piece is whatever is left, up to GiveBackInterval. For two empty inputs the loop is
    // not entered and they count as equal.
    for (std::int64_t at = 0; at < size; at += GiveBackInterval) {
        const std::int64_t piece = std::min(GiveBackInterval, size - at);
        const bool same = std::memcmp(a.Bytes.data() + at, b.Bytes.data() + at,
                                      static_cast<std::size_t>(piece)) == 0;
        GiveBackPages(a, at, piece);
        GiveBackPages(b, at, piece);
        if (!same) {
            return false;
        }
    }
    return true;
}

// The manifest's payload as one frame when the patch is compressed and the frame is smaller; as it
// is otherwise.
std::string StoredManifestArea(const std::string& payload, const ContainerStorage& storage) {
    const auto decodedLength = static_cast<std::uint32_t>(payload.size());
    if (storage.Body == BodyStorage::Compressed && BodyCompressionBuilt) {
        const std::vector<std::uint8_t> frame =
            CompressBody(BytesOf(payload), BodyWindowLog(payload.size(), LargestManifestWindowLog));
        // A frame of the same size gains nothing, so the payload is then kept as it is.
        // decodedLength is the payload's own length in both forms.
        if (frame.size() < payload.size()) {
            return WrapManifestPayload(std::string(frame.begin(), frame.end()), ManifestPayloadZstd,
                                       decodedLength);
        }
    }
    return WrapManifestPayload(payload, ManifestPayloadStored, decodedLength);
}

// The manifest's area, held to what the applier accepts: a refused manifest would make the whole
// patch refused.
std::string ManifestArea(const ReleaseManifest& manifest, const ContainerStorage& storage) {
    // The limit holds for one list at a time, so this is the longest gone list and not the sum:
    // releases with 10 and 30 gone files count as 30.
    std::size_t gone = 0;
    for (const OldReleaseRecord& release : manifest.OldReleases) {
        gone = std::max(gone, release.Gone.size());
    }
    if (std::max({manifest.Files.size(), manifest.EmptyDirectories.size(),
                  manifest.OldReleases.size(), gone}) > LargestManifestCount) {
        FatalText("The release manifest lists more than " + std::to_string(LargestManifestCount) +
                  " names in one list; --plain makes the patch without it.");
    }
    const std::string payload = EncodeManifestPayload(manifest);
    // The limit is for payload and preamble together and is applied before compression, so a
    // manifest that would compress to less is still refused.
    if (static_cast<std::int64_t>(payload.size()) >
        LargestManifestLength - ManifestPreambleLength) {
        FatalText(
            "The release manifest is larger than 64 MiB; --plain makes the patch without it.");
    }
    const std::string area = StoredManifestArea(payload, storage);
    // Read back as the applier reads it: a name the area cannot hold whole (above 255 bytes) or
    // that the applier refuses shows here.
    ReleaseManifest read;
    if (!DecodeReleaseManifest(reinterpret_cast<const std::uint8_t*>(area.data()),
                               static_cast<std::int64_t>(area.size()), read) ||
        !(read == manifest)) {
        FatalText(
            "The release manifest holds a name that a patch cannot hold (longer than 255 "
            "bytes, or with a character that no file name may hold).");
    }
    return area;
}

}  // namespace

// Returns records without entries; AppendEntry adds those. In a single-file patch the backup name
// may be empty, as just its length and characters are checked.
ContainerRecords BeginPatch(const PatchSettings& settings) {
    if (settings.InfoText.size() > MaxInfoLength) {
        FatalText("The info text is longer than 1000 bytes.");
    }
    RequireShortString(settings.BackupDirName, "The backup directory name");
    RequireFileNameCharacters(settings.BackupDirName, "The backup directory name");
    // A directory patch moves replaced files into this subdirectory of the target.
    if (settings.DirectoryPatch) {
        RequireRelativeName(settings.BackupDirName, "The backup directory name");
        // A name of dots and separators alone, such as "." or ".\.", means the target itself and
        // not a place below it.
        if (settings.BackupDirName.find_first_not_of(".\\/") == std::string::npos) {
            FatalText("The backup directory name \"" + settings.BackupDirName +
                      "\" names no subdirectory.");
        }
    }
    RequireShortString(settings.RegistryKeyPath, "The registry key path");
    RequireShortString(settings.RegistryValueName, "The registry value name");
    if (TextHoldsControlCharacter(settings.RegistryKeyPath) ||
        TextHoldsControlCharacter(settings.RegistryValueName)) {
        FatalText("The registry location holds a control character.");
    }

    ContainerRecords records;
    records.Header = MakePatchHeader(settings.DirectoryPatch ? DirectoryPatchMode : 1,
                                     settings.HasRegistryLocation ? HeaderFlagRegistry : 0,
                                     static_cast<std::uint16_t>(settings.InfoText.size()));
    records.InfoText = settings.InfoText;
    records.BackupDirName = settings.BackupDirName;
    if (settings.HasRegistryLocation) {
        records.RegistryKeyPath = settings.RegistryKeyPath;
        records.RegistryValueName = settings.RegistryValueName;
    }
    return records;
}

EntryRecords MakeEntryRecords(const PatchSettings& settings, const PatchEntry& entry) {
    RequireUsableEntry(settings, entry);
    return entry.Kind == EmbeddedFileKind ? EmbeddedEntryRecords(entry)
                                          : PatchedEntryRecords(settings, entry);
}

void AppendEntry(ContainerRecords& records, const PatchSettings& settings,
                 const PatchEntry& entry) {
    records.Entries.push_back(MakeEntryRecords(settings, entry));
}

namespace {

// The bytes an entry's records take around its streams or contents.
std::int64_t RecordBytes(const EntryRecords& entry) {
    // The constants must match what WriteContainer writes. An embedded a.txt takes 1 + 6 + 8 = 15
    // bytes. A patched a.txt with two unnamed versions takes 1 + 16 + 6 = 23 and 2 * 33 = 66,
    // together 89; windows add 8 for the entry and 8 per version, giving 113.
    const auto name = static_cast<std::int64_t>(1 + entry.Name.size());
    if (entry.Kind == EmbeddedFileKind) {
        return 1 + name + 8;
    }
    const std::int64_t window = (entry.Header.EntryFlags & EntryFlagWindows) != 0 ? 8 : 0;
    std::int64_t bytes = 1 + 16 + window + name;
    for (const VersionRecords& version : entry.Versions) {
        bytes += static_cast<std::int64_t>(1 + version.Name.size()) + 32 + window;
    }
    return bytes;
}

}  // namespace

std::int64_t EntryBytes(const EntryRecords& entry) {
    std::int64_t bytes = RecordBytes(entry) + static_cast<std::int64_t>(entry.Contents.size());
    for (const VersionRecords& version : entry.Versions) {
        for (const std::vector<std::uint8_t>& stream : version.Streams) {
            bytes += static_cast<std::int64_t>(stream.size());
        }
    }
    return bytes;
}

// An estimate when the body will be compressed: streams and contents are taken as one piece, while
// the record bytes count in full. EndPatch compresses the whole body in one frame, so these
// results need not add up to the patch's real size.
std::int64_t StoredEntryBytes(const PatchSettings& settings, const EntryRecords& entry) {
    if (settings.Storage.Body == BodyStorage::Plain || !BodyCompressionBuilt) {
        return EntryBytes(entry);
    }
    std::vector<std::uint8_t> data(entry.Contents.begin(), entry.Contents.end());
    for (const VersionRecords& version : entry.Versions) {
        for (const std::vector<std::uint8_t>& stream : version.Streams) {
            data.insert(data.end(), stream.begin(), stream.end());
        }
    }
    return RecordBytes(entry) + EstimatedCompressedLength(data);
}

// The smallest logarithm whose window holds the whole body, but not raised above the limit. For
// 3000000 bytes, 2^21 = 2097152 is too small and 2^22 = 4194304 is enough, so the result is 22 if
// SmallestWindowLog and the limit allow it.
int BodyWindowLog(std::size_t bodyLength, int windowLimitLog) {
    int log = SmallestWindowLog;
    while (log < windowLimitLog && (std::size_t{1} << log) < bodyLength) {
        ++log;
    }
    return log;
}

std::vector<std::uint8_t> EndPatch(const ContainerRecords& records,
                                   const ContainerStorage& storage) {
    std::vector<std::uint8_t> container = WriteContainer(records);
    const std::string area =
        records.CarriesManifest ? ManifestArea(records.Manifest, storage) : std::string();
    IntegrityRecord record;
    if (!area.empty()) {
        // A record with an extension length gets the storage version even if the body stays
        // uncompressed; BodyLength is then the plain length, measured before the area is put in
        // front.
        record.Version = StorageIntegrityRecordVersion;
        record.BodyLength =
            static_cast<std::uint32_t>(container.size() - PatchHeaderSize - PatchTrailerSize);
        record.ExtensionLength = static_cast<std::uint32_t>(area.size());
    }
    if (storage.Body == BodyStorage::Compressed && BodyCompressionBuilt) {
        // Everything between the header and the trailer becomes one frame; the trailer then
        // counts the container as stored.
        const std::span<const std::uint8_t> body(
            container.data() + PatchHeaderSize,
            container.size() - PatchHeaderSize - PatchTrailerSize);
        const int windowLog = BodyWindowLog(body.size(), storage.WindowLimitLog);
        const std::vector<std::uint8_t> frame = CompressBody(body, windowLog);
        // A body that does not shrink (a tiny one, or one of compressed files) is kept as it is.
        if (frame.size() < body.size()) {
            record.Version = StorageIntegrityRecordVersion;
            record.Method = BodyZstdFrame;
            record.WindowLog = static_cast<std::uint8_t>(windowLog);
            record.BodyLength = static_cast<std::uint32_t>(body.size());
            // The records are const and describe the plain form, so the flag is set in a copy, and
            // header and trailer are written anew around the frame.
            PatchHeader header = records.Header;
            header.HeaderFlags |= HeaderFlagCompression;
            ContainerWriter out;
            WritePatchHeader(out, header);
            WriteBytes(out, frame.data(), frame.size());
            WritePatchTrailer(out);
            container = std::move(out.Bytes);
        }
    }
    // The record's checksum covers everything written, as stored, the extension area first and
    // the record's own block left out.
    container.insert(container.begin(), area.begin(), area.end());
    // The area now stands before the header, so the block has moved by its length: an area of 300
    // bytes puts it at 300 + OpaqueBlockOffset.
    const auto blockAt = static_cast<std::int32_t>(area.size()) + OpaqueBlockOffset;
    record.ContainerChecksum = BufferChecksum(
        container.data(), static_cast<std::int64_t>(container.size()), blockAt, OpaqueBlockSize);
    // Comes last, because the record contains the checksum of the finished bytes; a later change
    // to the container outside this block would make it wrong.
    WriteIntegrityRecord(container.data() + blockAt, record);
    return container;
}

ContainerRecords MakePatchRecords(const PatchDescription& patch) {
    if (!patch.Settings.DirectoryPatch && patch.Entries.size() != 1) {
        FatalText("A single-file patch holds exactly one file.");
    }
    ContainerRecords records = BeginPatch(patch.Settings);
    for (const PatchEntry& entry : patch.Entries) {
        AppendEntry(records, patch.Settings, entry);
    }
    return records;
}

std::vector<std::uint8_t> MakePatch(const PatchDescription& patch) {
    return EndPatch(MakePatchRecords(patch), patch.Settings.Storage);
}

// A mapping wins over Bytes when both are set.
DeltaInput InputOf(const OldVersion& version) {
    return version.Mapping != nullptr ? DeltaInput(*version.Mapping) : BytesOf(version.Bytes);
}

DeltaInput NewInputOf(const PatchEntry& entry) {
    return entry.NewMapping != nullptr ? DeltaInput(*entry.NewMapping) : BytesOf(entry.NewBytes);
}

// Shortens the chain, so it has to run before MakeEntryRecords encodes it. For old versions A, A,
// B, N and new file N under one name, A and B remain. In A, B, A both copies of A stay, because
// the chain passes through B between them.
void LeaveOutRedundantVersions(PatchEntry& entry) {
    std::vector<OldVersion> kept;
    for (OldVersion& version : entry.Versions) {
        // Equal bytes are not enough: under another name the old file is not yet the new one, so
        // its version stays.
        const bool foundNewAsItStands = EffectiveName(version, entry) == entry.Name &&
                                        SameBytes(InputOf(version), NewInputOf(entry));
        // Compared with the last one kept and not the last one seen, so A, N, A also shrinks to a
        // single A. The test for an empty list must come first, since back() needs an element.
        const bool repeatsKept =
            !kept.empty() && EffectiveName(kept.back(), entry) == EffectiveName(version, entry) &&
            SameBytes(InputOf(kept.back()), InputOf(version));
        if (!foundNewAsItStands && !repeatsKept) {
            kept.push_back(std::move(version));
        }
    }
    entry.Versions = std::move(kept);
}

// Clamped to what seven bits of year can say, 1980 to 1980 + 127 = 2107. Month, day, hour and
// minute are packed as they come and must be in range, or their bits run into the neighbouring
// field.
std::uint32_t MakeDosTimestamp(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) {
        return MakeDosTimestamp(1980, 1, 1, 0, 0, 0);
    }
    if (year > 2107) {
        return MakeDosTimestamp(2107, 12, 31, 23, 59, 58);
    }
    const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    // Seconds are stored halved: 31 becomes 15 and reads back as 30. A leap second of 60 is first
    // cut to 59, so it is stored as 29 and reads back as 58.
    const auto time =
        static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2));
    return (date << 16) | time;
}
