// Listing a patch: the applier opens and walks it, and the records it read are gathered and shown
// as text or as JSON.
#include "maker/patch_listing.h"

#include <algorithm>
#include <cstdio>

#include "console/messages.h"
#include "container/entry_header.h"
#include "container/integrity_record.h"
#include "container/patch_loading.h"
#include "container/patch_reading.h"
#include "filesupport/file_handle.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"
#include "state/run_state.h"

namespace {

// Turns an opened patch into a PatchListing and that into text or JSON. ListPatch resets the run
// state, loads the container and goes from one entry header to the next; after a header has been
// read, EmbeddedListing or PatchedListing copies the entry out of what the reading left in the
// globals Run and CurrentEntry. ListingText and ListingJson then work from the finished
// PatchListing alone, so they can run after the patch file is closed.
EntryListing EmbeddedListing() {
    EntryListing entry;
    entry.Kind = EmbeddedFileKind;
    entry.Name = Run.CurrentName;
    entry.EmbeddedSize = ReadPatchLength();
    std::uint8_t stamp[4];
    ReadPatch(stamp, sizeof stamp);
    entry.EmbeddedTimestamp = LoadU32(stamp);
    // The contents are stepped over, not read. Without this the walk in ListPatch would take file
    // contents for the next entry header.
    SetPatchReadPosition(PatchReadPosition() + entry.EmbeddedSize);
    return entry;
}

// Copies the header, windows and version records out of CurrentEntry by value, so the listing
// keeps them when the walk goes on. ReadEntryHeader must have returned a patched entry just
// before.
EntryListing PatchedListing() {
    EntryListing entry;
    entry.Name = Run.DirectoryPatch ? Run.CurrentName : std::string();
    entry.Header = CurrentEntry.Header;
    entry.NewWindow = CurrentEntry.NewWindow;
    for (int k = 0; k < CurrentEntry.Header.VersionCount; ++k) {
        const VersionSlot& slot = CurrentEntry.Versions[k];
        entry.Versions.push_back({slot.Name, slot.Record, slot.Window});
    }
    return entry;
}

// The digits argument is a minimum and does not count the 0x prefix: Hex(0x1A, 4) gives 0x001A,
// while a value needing more digits is written in full.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Unpacks the DOS layout: seven bits of year from 1980, four of month, five of day, then five of
// hour, six of minute and five of half seconds. 0x58B16DAF splits into 44, 5, 17, 13, 45 and 15
// and gives 2024-05-17 13:45:30. Fields are shown without a range check, so a zero stamp reads
// 1980-00-00 00:00:00.
std::string TimeText(std::uint32_t dos) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (dos >> 25) + 1980,
                  (dos >> 21) & 0x0F, (dos >> 16) & 0x1F, (dos >> 11) & 0x1F, (dos >> 5) & 0x3F,
                  (dos & 0x1F) * 2);
    return text;
}

// Offset and length, not offset and end: 100+16 means the sixteen bytes from offset 100 on.
std::string WindowText(const ExclusionWindow& window) {
    return std::to_string(window.windowOffset) + "+" + std::to_string(window.windowLength);
}

std::string StreamsText(const VersionRecord& record) {
    std::string text;
    for (std::int32_t length : record.StreamLengths) {
        text += std::string(text.empty() ? "" : " ") + std::to_string(length);
    }
    return text;
}

// What a patch's texts hold is shown, not acted on: a control character becomes "?".
std::string Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        // The cast matters where char is signed: a byte such as 0xE4 would be negative, count as
        // below 0x20 and be shown as a question mark.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

std::string Quoted(const std::string& text) {
    std::string quoted(1, '"');
    quoted += Printable(text);
    quoted += '"';
    return quoted;
}

std::string EntryText(const EntryListing& entry) {
    if (entry.Kind == EmbeddedFileKind) {
        return std::string("embedded ") + Quoted(entry.Name) + "  size " +
               std::to_string(entry.EmbeddedSize) + std::string("  time ") +
               TimeText(entry.EmbeddedTimestamp) + "\n";
    }
    std::string text = std::string("patched  ") + Quoted(entry.Name) + "  size " +
                       std::to_string(entry.Header.NewSize) + "  checksum " +
                       Hex(entry.Header.NewChecksum, 8) + "  time " +
                       TimeText(entry.Header.NewTimestamp) + "  flags " +
                       Hex(entry.Header.EntryFlags, 4);
    if (entry.Header.EntryFlags & EntryFlagWindows) {
        text += std::string("  window ") + WindowText(entry.NewWindow);
    }
    text += "\n";
    for (const VersionListing& version : entry.Versions) {
        text += std::string("    from ") + Quoted(version.Name) + "  size " +
                std::to_string(version.Record.SourceSize) + "  checksum " +
                Hex(version.Record.SourceChecksum, 8) + "  window " + WindowText(version.Window) +
                std::string("  streams ") + StreamsText(version.Record) + "  reload " +
                std::to_string(version.Record.TailReload) + "  delta flags " +
                Hex(version.Record.DeltaFlags, 2) + "  chunk " +
                std::to_string(version.Record.ChunkSize) + "\n";
    }
    return text;
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        // Without the unsigned byte, a negative char would be formatted as FFFFFFE4 and no longer
        // fit the eight bytes of escaped, which have room for a backslash, u, four digits and the
        // terminator.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // The patch's texts are in an 8-bit code page; each byte stands for itself.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// The name is escaped here, but the value is taken as finished JSON: text must go through
// JsonString first, and a fixed word has to bring its own quotes.
std::string JsonField(const std::string& name, const std::string& value) {
    return JsonString(name) + ":" + value;
}

// The 64-bit parameter keeps an unsigned 32-bit value positive: 0xFFFFFFFF is written as
// 4294967295.
std::string JsonNumber(std::int64_t value) {
    return std::to_string(value);
}

std::string JsonWindow(const ExclusionWindow& window) {
    return std::string("{") + JsonField("offset", JsonNumber(window.windowOffset)) + "," +
           JsonField("length", JsonNumber(window.windowLength)) + "}";
}

std::string JsonVersion(const VersionListing& version) {
    std::string streams;
    for (std::int32_t length : version.Record.StreamLengths) {
        streams += std::string(streams.empty() ? "" : ",") + JsonNumber(length);
    }
    return std::string("{") + JsonField("name", JsonString(version.Name)) + "," +
           JsonField("size", JsonNumber(version.Record.SourceSize)) + "," +
           JsonField("checksum", JsonNumber(version.Record.SourceChecksum)) + "," +
           JsonField("window", JsonWindow(version.Window)) + "," +
           JsonField("streamLengths", std::string("[") + streams + "]") + "," +
           JsonField("tailReload", JsonNumber(version.Record.TailReload)) + "," +
           JsonField("deltaFlags", JsonNumber(version.Record.DeltaFlags)) + "," +
           JsonField("chunkSize", JsonNumber(version.Record.ChunkSize)) + "}";
}

// The kind decides which keys follow: an embedded file has no checksum, flags, window or versions.
// For a patched file the window is present even when the flags have no window bit, unlike in
// EntryText.
std::string JsonEntry(const EntryListing& entry) {
    if (entry.Kind == EmbeddedFileKind) {
        return std::string("{") + JsonField("kind", "\"embedded\"") + "," +
               JsonField("name", JsonString(entry.Name)) + "," +
               JsonField("size", JsonNumber(entry.EmbeddedSize)) + "," +
               JsonField("timestamp", JsonString(TimeText(entry.EmbeddedTimestamp))) + "}";
    }
    std::string versions;
    for (const VersionListing& version : entry.Versions) {
        versions += std::string(versions.empty() ? "" : ",") + JsonVersion(version);
    }
    return std::string("{") + JsonField("kind", "\"patched\"") + "," +
           JsonField("name", JsonString(entry.Name)) + "," +
           JsonField("size", JsonNumber(entry.Header.NewSize)) + "," +
           JsonField("checksum", JsonNumber(entry.Header.NewChecksum)) + "," +
           JsonField("timestamp", JsonString(TimeText(entry.Header.NewTimestamp))) + "," +
           JsonField("flags", JsonNumber(entry.Header.EntryFlags)) + "," +
           JsonField("window", JsonWindow(entry.NewWindow)) + "," +
           JsonField("versions", std::string("[") + versions + "]") + "}";
}

// Totals over the entries.
struct ListingTotals {
    int Patched = 0;
    int Embedded = 0;
    int Versions = 0;
    std::int64_t NewBytes = 0;     // of the patched files' new versions and the embedded files
    std::int64_t StreamBytes = 0;  // of every version's delta streams
};

// The sums are 64-bit because many 32-bit sizes can together exceed 32 bits. An embedded file of
// 100 bytes and a patched one of 500 with two old versions give NewBytes 600 and Versions 2.
ListingTotals TotalsOf(const PatchListing& listing) {
    ListingTotals totals;
    for (const EntryListing& entry : listing.Entries) {
        if (entry.Kind == EmbeddedFileKind) {
            ++totals.Embedded;
            totals.NewBytes += entry.EmbeddedSize;
            continue;
        }
        ++totals.Patched;
        totals.NewBytes += entry.Header.NewSize;
        for (const VersionListing& version : entry.Versions) {
            ++totals.Versions;
            for (std::int32_t length : version.Record.StreamLengths) {
                totals.StreamBytes += length;
            }
        }
    }
    return totals;
}

// The window size is computed in 64 bits from its logarithm: 20 gives 1048576 bytes. A body stored
// as is needs one length, being read as it is stored.
std::string BodyText(const PatchListing& listing) {
    if (!listing.CompressedBody) {
        return "body stored as is, " + std::to_string(listing.BodyLength) + " bytes\n";
    }
    return "body one zstd frame, window log " + std::to_string(listing.WindowLog) + " (" +
           std::to_string(std::int64_t{1} << listing.WindowLog) + " bytes), " +
           std::to_string(listing.StoredBodyLength) + " bytes stored, " +
           std::to_string(listing.BodyLength) + " bytes decompressed\n";
}

std::string BodyJson(const PatchListing& listing) {
    return std::string("{") +
           JsonField("method", listing.CompressedBody ? "\"zstd\"" : "\"stored\"") + "," +
           JsonField("windowLog", JsonNumber(listing.WindowLog)) + "," +
           JsonField("storedLength", JsonNumber(listing.StoredBodyLength)) + "," +
           JsonField("length", JsonNumber(listing.BodyLength)) + "}";
}

// A manifest's name as the applier shows names: with this system's separator.
std::string ShownName(const std::string& containerName) {
    std::string name = containerName;
    std::replace(name.begin(), name.end(), '\\', platform::PathSeparator);
    return name;
}

std::string ManifestText(const PatchListing& listing) {
    if (!listing.CarriesManifest) {
        return "release manifest none\n";
    }
    const ReleaseManifest& manifest = listing.Manifest;
    const auto executable = std::count_if(manifest.Files.begin(), manifest.Files.end(),
                                          [](const ManifestFile& file) { return file.Executable; });
    // One count per old release, in manifest order: releases with 3 and 0 gone files give " 3 0".
    // The word none therefore means that the manifest has no old release, not that no file is
    // gone.
    std::string gone;
    for (const OldReleaseRecord& release : manifest.OldReleases) {
        gone += ' ';
        gone += std::to_string(release.Gone.size());
    }
    return "release manifest " + std::to_string(listing.ManifestLength) +
           " bytes: " + std::to_string(manifest.Files.size()) + " files (" +
           std::to_string(executable) + " executable), " +
           std::to_string(manifest.EmptyDirectories.size()) +
           " empty directories, gone files per old release:" + (gone.empty() ? " none" : gone) +
           "\n";
}

std::string JsonManifestFile(const ManifestFile& file) {
    return std::string("{") + JsonField("name", JsonString(ShownName(file.Name))) + "," +
           JsonField("size", JsonNumber(file.Size)) + "," +
           JsonField("checksum", JsonNumber(file.Checksum)) + "," +
           JsonField("executable", file.Executable ? "true" : "false") + "}";
}

std::string JsonGoneFile(const GoneFile& file) {
    return std::string("{") + JsonField("name", JsonString(ShownName(file.Name))) + "," +
           JsonField("size", JsonNumber(file.Size)) + "," +
           JsonField("checksum", JsonNumber(file.Checksum)) + "}";
}

// The items of a list, each as the function writes it, in JSON's brackets.
template <typename Item, typename Writer>
std::string JsonList(const std::vector<Item>& items, Writer write) {
    std::string json;
    for (const Item& item : items) {
        // The comma depends on the text so far, so write must not return empty text for an item;
        // the writers used here give at least quotes or braces. An empty list becomes [].
        json += std::string(json.empty() ? "" : ",") + write(item);
    }
    return "[" + json + "]";
}

std::string ManifestJson(const PatchListing& listing) {
    if (!listing.CarriesManifest) {
        return "null";
    }
    const ReleaseManifest& manifest = listing.Manifest;
    const auto directory = [](const std::string& name) { return JsonString(ShownName(name)); };
    // A release with no gone files still gives an object with an empty list, so the later releases
    // keep their places in the array.
    const auto release = [](const OldReleaseRecord& old) {
        return std::string("{") + JsonField("gone", JsonList(old.Gone, JsonGoneFile)) + "}";
    };
    return std::string("{") + JsonField("length", JsonNumber(listing.ManifestLength)) + "," +
           JsonField("files", JsonList(manifest.Files, JsonManifestFile)) + "," +
           JsonField("emptyDirectories", JsonList(manifest.EmptyDirectories, directory)) + "," +
           JsonField("oldReleases", JsonList(manifest.OldReleases, release)) + "}";
}

}  // namespace

// The order is fixed: reset, work directory, loading, then the entry walk, with values copied out
// of the globals after the step that fills them. On return the patch file is closed.
PatchListing ListPatch(const std::string& patchPath) {
    // Leftovers of an earlier run, such as DirectoryPatch or the registry texts, could otherwise
    // show up in this listing.
    Run = RunState{};
    Run.PatchPath = patchPath;
    // Loading buffers the body in a work file, so the directory for it must be there before
    // LoadPatch.
    if (!InitTempDir()) {
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    LoadPatch();
    PatchListing listing;
    listing.PatchPath = patchPath;
    listing.FileSize = FileSizeOf(PatchFile);
    // BodyStart less the header's size is where the header begins in the file, and what lies
    // before it is not counted. With a header at offset 5000 of a 12000-byte file, the container
    // has 7000 bytes.
    listing.ContainerLength = listing.FileSize - (BodyStart - PatchHeaderSize);
    listing.Header = LoadedHeader;
    listing.IntegrityRecord = HoldsIntegrityRecord(LoadedHeader.OpaqueBlock);
    listing.StoredBodyLength = listing.ContainerLength - PatchHeaderSize - PatchTrailerSize;
    // The stored length stands until a record says otherwise: a patch without a record, or with
    // one of another version than the storage version, keeps it.
    listing.BodyLength = listing.StoredBodyLength;
    IntegrityRecord record;
    // The loading refused every record it could not read.
    if (listing.IntegrityRecord && ReadIntegrityRecord(LoadedHeader.OpaqueBlock, record)) {
        listing.RecordVersion = record.Version;
        listing.CompressedBody = record.Method == BodyZstdFrame;
        listing.WindowLog = record.WindowLog;
        if (record.Version == StorageIntegrityRecordVersion) {
            listing.BodyLength = record.BodyLength;
        }
        // The length of the whole extension area as stored, which can be smaller than the payload
        // it decodes to.
        listing.ManifestLength = record.ExtensionLength;
    }
    listing.CarriesManifest = ManifestLoaded;
    listing.Manifest = LoadedManifest;
    listing.ShownInfoText = ShownInfoText();
    listing.BackupDirName = Run.BackupDirName;
    listing.RegistryKeyPath = Run.RegistryKeyPath;
    listing.RegistryValueName = Run.RegistryValueName;
    StartEntryWalk();
    for (;;) {
        const int kind = ReadEntryHeader();
        if (kind == EndOfEntries) {
            break;
        }
        // Both calls rely on the header read just above. EmbeddedListing also moves the read
        // position on, so it must run before the next header is read.
        listing.Entries.push_back(kind == EmbeddedFileKind ? EmbeddedListing() : PatchedListing());
        // A single-file patch has one entry; the walk stops without asking for another header.
        if (!Run.DirectoryPatch) {
            break;
        }
    }
    CleanUp();
    CloseFile(PatchFile);
    return listing;
}

std::string ListingText(const PatchListing& listing) {
    const PatchHeader& header = listing.Header;
    std::string text = std::string("patch ") + Quoted(listing.PatchPath) + ": " +
                       std::to_string(listing.FileSize) + " bytes, the container " +
                       std::to_string(listing.ContainerLength) + "\n";
    text += std::string("format version ") + std::to_string(header.FormatVersion) + ", " +
            (header.PatchMode == DirectoryPatchMode ? "directory patch" : "single-file patch") +
            std::string(", header flags ") + Hex(header.HeaderFlags, 2) + "\n";
    text += listing.IntegrityRecord
                ? "integrity record holds, version " + std::to_string(listing.RecordVersion) + "\n"
                : std::string("integrity record none\n");
    text += BodyText(listing);
    text += ManifestText(listing);
    text += "info text, as shown:\n";
    std::string shown = listing.ShownInfoText;
    const std::string lineBreak = OutputLineBreak;
    // The text is consumed from the front: the body sets end, and the step then erases the line
    // with its break, or the whole rest when no break was found. For two lines a and b, the second
    // pass finds no break, prints b and empties the text. A break at the very end adds no empty
    // line.
    for (std::size_t end; !shown.empty();
         shown.erase(0, end == std::string::npos ? end : end + lineBreak.size())) {
        end = shown.find(lineBreak);
        // Printable runs on the single line, after the split; run earlier, it would turn control
        // characters in the breaks into question marks and the lines could not be found.
        text += std::string("  | ") + Printable(shown.substr(0, end)) + "\n";
    }
    text += std::string("backup directory ") + Quoted(listing.BackupDirName) + "\n";
    if (header.HeaderFlags & HeaderFlagRegistry) {
        text += std::string("registry location ") + Quoted(listing.RegistryKeyPath) + ", value " +
                Quoted(listing.RegistryValueName) + "\n";
    }
    for (const EntryListing& entry : listing.Entries) {
        text += EntryText(entry);
    }
    const ListingTotals totals = TotalsOf(listing);
    text += std::string("totals: ") + std::to_string(totals.Patched + totals.Embedded) +
            " entries (" + std::to_string(totals.Patched) + " patched, " +
            std::to_string(totals.Embedded) + std::string(" embedded), ") +
            std::to_string(totals.Versions) + " old versions, " + std::to_string(totals.NewBytes) +
            " bytes of new files, " + std::to_string(totals.StreamBytes) +
            " bytes of delta streams\n";
    return text;
}

// Gives one object on one line, ended by a line break. The info text stays whole, its control
// characters escaped by JsonString. Missing things are null rather than empty: registry without
// the header flag, recordVersion without a record, and manifest when none is carried.
std::string ListingJson(const PatchListing& listing) {
    const PatchHeader& header = listing.Header;
    std::string entries;
    for (const EntryListing& entry : listing.Entries) {
        entries += std::string(entries.empty() ? "" : ",") + JsonEntry(entry);
    }
    const std::string registry =
        (header.HeaderFlags & HeaderFlagRegistry)
            ? std::string("{") + JsonField("key", JsonString(listing.RegistryKeyPath)) + "," +
                  JsonField("value", JsonString(listing.RegistryValueName)) + "}"
            : "null";
    const ListingTotals totals = TotalsOf(listing);
    return std::string("{") + JsonField("patch", JsonString(listing.PatchPath)) + "," +
           JsonField("fileSize", JsonNumber(listing.FileSize)) + "," +
           JsonField("containerLength", JsonNumber(listing.ContainerLength)) + "," +
           JsonField("formatVersion", JsonNumber(header.FormatVersion)) + "," +
           JsonField("mode",
                     header.PatchMode == DirectoryPatchMode ? "\"directory\"" : "\"single-file\"") +
           std::string(",") + JsonField("headerFlags", JsonNumber(header.HeaderFlags)) + "," +
           JsonField("integrityRecord", listing.IntegrityRecord ? "\"holds\"" : "\"none\"") + "," +
           JsonField("recordVersion",
                     listing.IntegrityRecord ? JsonNumber(listing.RecordVersion) : "null") +
           "," + JsonField("body", BodyJson(listing)) + "," +
           JsonField("manifest", ManifestJson(listing)) + "," +
           JsonField("infoText", JsonString(listing.ShownInfoText)) + "," +
           JsonField("backupDirectory", JsonString(listing.BackupDirName)) + "," +
           JsonField("registry", registry) + "," +
           JsonField("entries", std::string("[") + entries + "]") + std::string(",") +
           JsonField("totals", std::string("{") + JsonField("patched", JsonNumber(totals.Patched)) +
                                   "," + JsonField("embedded", JsonNumber(totals.Embedded)) + "," +
                                   JsonField("versions", JsonNumber(totals.Versions)) + "," +
                                   JsonField("newBytes", JsonNumber(totals.NewBytes)) + "," +
                                   JsonField("streamBytes", JsonNumber(totals.StreamBytes)) + "}") +
           "}\n";
}
