// Opening the patch: the container is found from the end of the patch file, validated, and its body
// copied into the buffered patch, from which everything else reads.
#include "container/patch_loading.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "console/keys.h"
#include "console/messages.h"
#include "container/body_decompression.h"
#include "container/entry_header.h"
#include "container/entry_names.h"
#include "container/integrity_record.h"
#include "container/patch_reading.h"
#include "container/release_manifest.h"
#include "filesupport/checksum.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "state/run_state.h"

PatchHeader LoadedHeader;
std::int64_t EntriesStart = 0;
std::int64_t BodyStart = 0;

namespace {

// The header as read, for the checksum of an integrity record.
std::uint8_t HeaderBytes[PatchHeaderSize];

void DecodePatchHeader(const std::uint8_t* bytes, PatchHeader& header) {
    header.PatchMagic = LoadU32(bytes);
    header.FormatVersion = LoadU32(bytes + 4);
    header.PatchMode = bytes[8];
    header.HeaderFlags = bytes[9];
    for (int i = 0; i < OpaqueBlockSize; ++i) {
        header.OpaqueBlock[i] = bytes[OpaqueBlockOffset + i];
    }
    header.InfoLength = LoadU16(bytes + 74);
}

// The record of a container that holds one, checked for what this program can read before any of
// the body is copied; a container without one is stored as it is, and read unchecked.
IntegrityRecord RecordBeforeCopy(bool& checked) {
    IntegrityRecord record;
    checked = HoldsIntegrityRecord(LoadedHeader.OpaqueBlock);
    if (checked && !ReadIntegrityRecord(LoadedHeader.OpaqueBlock, record)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    const bool compressionFlag = (LoadedHeader.HeaderFlags & HeaderFlagCompression) != 0;
    const bool storageRecord = checked && record.Version == StorageIntegrityRecordVersion;
    // Only a record that says how the body is stored may go with the flag; every other container
    // with it is refused as the format always refused it, and so is every compressed one in a
    // build that cannot decompress.
    if (compressionFlag && (!storageRecord || !BodyDecompressionBuilt)) {
        FatalText("Internal compression not supported in this version!");
    }
    if (storageRecord && compressionFlag != (record.Method == BodyZstdFrame)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    return record;
}

// The extension area a version-2 record claims: the bytes right in front of the header, in a
// self-applying executable too, read whole into memory in one read. An area the file cannot hold
// is a damaged patch. Leaves the patch file at the first byte after the header.
std::vector<std::uint8_t> ReadExtensionArea(const IntegrityRecord& record) {
    const std::int64_t length = record.ExtensionLength;
    const std::int64_t headerStart = BodyStart - PatchHeaderSize;
    if (length > headerStart) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    std::vector<std::uint8_t> area(static_cast<std::size_t>(length));
    if (length == 0) {
        return area;
    }
    if (!SetFilePosition(PatchFile, headerStart - length) ||
        !ReadBlock(PatchFile, area.data(), length) || !SetFilePosition(PatchFile, BodyStart)) {
        FatalMessage(MessageId::PatchReadFailed);
    }
    return area;
}

// The manifest of a checked area; a malformed one is a damaged patch. Its decompressor, if any, is
// given back before this returns.
void LoadManifest(const std::vector<std::uint8_t>& area) {
    LoadedManifest = ReleaseManifest{};
    ManifestLoaded = false;
    LoadedManifestCompressed = false;
    LoadedManifestPayloadLength = 0;
    if (area.empty()) {
        return;
    }
    const auto length = static_cast<std::int64_t>(area.size());
    if (ManifestAreaIsCompressed(area.data(), length) && !BodyDecompressionBuilt) {
        FatalText("Internal compression not supported in this version!");
    }
    if (!DecodeReleaseManifest(area.data(), length, LoadedManifest)) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    ManifestLoaded = true;
    LoadedManifestCompressed = ManifestAreaIsCompressed(area.data(), length);
    LoadedManifestPayloadLength = LoadU32(area.data() + ManifestDecodedLengthAt);
}

// A decompressed body up to this size is held in memory in place of the buffered patch's file: it
// takes no more than the decompressor's window would, which it replaces, and the decoding gives
// the mappings of the old version and of the output that much less while it is held, so that the
// run's memory stays within the same bound. Larger bodies would leave the old version's mapping
// too little: a 6 MiB body held beside a 26 MB binary's scattered copies made its run 1.5 times
// as long, and its memory passed the bound all the same.
constexpr std::int64_t HeldBodyLimit = std::int64_t{2} << 20;

// The memory a compressed body of the record's length and its trailer are decompressed and copied
// into, or nullptr to write them to the file.
std::uint8_t* MemoryForBody(const IntegrityRecord& record, bool compressed) {
    const std::int64_t size = std::int64_t{record.BodyLength} + PatchTrailerSize;
    if (!compressed || size > HeldBodyLimit) {
        return nullptr;
    }
    return static_cast<std::uint8_t*>(platform::ReserveLargeMemory(size));
}

// The bytes that follow the frame, the trailer, as stored; the bytes held are the frame's length
// and then these, whatever the frame gave.
void HoldTrailerBytes(std::uint8_t* held, const IntegrityRecord& record, std::int64_t& trailerFill,
                      const char* bytes, std::int64_t count) {
    if (count > PatchTrailerSize - trailerFill) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    std::memcpy(held + record.BodyLength + trailerFill, bytes, static_cast<std::size_t>(count));
    trailerFill += count;
}

void BufferPatchBody() {
    if (!CreateTempFile(BufferedPatch)) {
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    BufferedPatchOpen = true;
    bool checked = false;
    const IntegrityRecord record = RecordBeforeCopy(checked);
    const std::vector<std::uint8_t> area = ReadExtensionArea(record);
    const bool compressed = record.Method == BodyZstdFrame;
    // The patch file stands at the first byte after the header; the body runs from there to the
    // end of the file, the trailer included. A compressed body is the frame, then the trailer,
    // which is copied as it is.
    const std::int64_t stored = FileSizeOf(PatchFile) - BodyStart;
    const std::int64_t frameLength = stored - PatchTrailerSize;
    std::uint8_t* held = MemoryForBody(record, compressed);
    std::int64_t trailerFill = 0;
    if (held != nullptr) {
        // Given back by the clean-up from here on, at every end.
        HoldPatchBody(held, std::int64_t{record.BodyLength} + PatchTrailerSize);
    }
    if (compressed) {
        StartBodyDecompression(record, held);
    }
    // A container with an integrity record is summed piece by piece as it is copied, over the
    // bytes as stored, and refused when the sum differs, before anything of it is shown or used.
    std::uint32_t checksum =
        StartContainerChecksum(area.data(), static_cast<std::int64_t>(area.size()), HeaderBytes);
    for (std::int64_t copied = 0; copied < stored;) {
        const std::int64_t n = std::min<std::int64_t>(stored - copied, PatchCopyPieceSize);
        if (!ReadBlock(PatchFile, PatchCopyPiece, n)) {
            FatalMessage(MessageId::PatchReadFailed);
        }
        if (checked) {
            checksum = CrcUpdate(PatchCopyPiece, n, checksum);
        }
        const std::int64_t frameBytes =
            compressed ? std::clamp<std::int64_t>(frameLength - copied, 0, n) : 0;
        DecompressBodyPiece(PatchCopyPiece, frameBytes, BufferedPatch);
        if (held != nullptr) {
            HoldTrailerBytes(held, record, trailerFill, PatchCopyPiece + frameBytes,
                             n - frameBytes);
        } else if (!WriteBlock(BufferedPatch, PatchCopyPiece + frameBytes, n - frameBytes)) {
            FatalMessage(MessageId::PatchBufferingFailed);
        }
        copied += n;
    }
    if (compressed) {
        FinishBodyDecompression();
    }
    if (checked && record.ContainerChecksum != checksum) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    // A version-2 record names the body's length, trailer left out, whatever its storage.
    const bool storageRecord = checked && record.Version == StorageIntegrityRecordVersion;
    if (storageRecord && !compressed && record.BodyLength != frameLength) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    LoadManifest(area);
    // A held body leaves the file empty and open for writing, in case it has to go there later.
    const std::string path = BufferedPatch.Name;
    if (held == nullptr && !OpenForReading(path, BufferedPatch)) {
        FatalMessage(MessageId::PatchBufferingFailed);
    }
    ResetPatchReader();
}

}  // namespace

void OpenPatch() {
    LoadPatch();
    WriteConsoleMessage(MessageId::Decoding);
    WriteConsoleText(ShownInfoText());
    PressAnyKey();
}

void LoadPatch() {
    if (!OpenForReading(Run.PatchPath, PatchFile)) {
        FatalMessage(MessageId::PatchUnopenable);
    }
    // The trailer at the very end gives the distance back to the header; a file shorter than the
    // trailer, or a distance that leaves no room for the header, makes one of these reads fail.
    const std::int64_t fileSize = FileSizeOf(PatchFile);
    std::uint8_t trailer[PatchTrailerSize];
    if (!SetFilePosition(PatchFile, fileSize - PatchTrailerSize) ||
        !ReadBlock(PatchFile, trailer, PatchTrailerSize)) {
        FatalMessage(MessageId::PatchUnreadable);
    }
    const std::uint32_t containerLength = LoadU32(trailer);
    if (!SetFilePosition(PatchFile, fileSize - containerLength) ||
        !ReadBlock(PatchFile, HeaderBytes, PatchHeaderSize)) {
        FatalMessage(MessageId::PatchUnreadable);
    }
    DecodePatchHeader(HeaderBytes, LoadedHeader);
    BodyStart = fileSize - containerLength + PatchHeaderSize;
    if (LoadU32(trailer + 4) != PatchMagic || LoadedHeader.PatchMagic != PatchMagic) {
        FatalMessage(MessageId::NotAPatch);
    }

    BufferPatchBody();

    if (LoadedHeader.InfoLength > MaxInfoLength) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    ReadPatch(InfoBuffer, LoadedHeader.InfoLength);
    const bool directoryPatch = LoadedHeader.PatchMode == DirectoryPatchMode;
    Run.BackupDirName = ReadBackupDirName(directoryPatch);
    if (LoadedHeader.HeaderFlags & HeaderFlagRegistry) {
        Run.RegistryKeyPath = ReadRegistryString();
        Run.RegistryValueName = ReadRegistryString();
    }
    if (LoadedHeader.FormatVersion != AcceptedFormatVersion) {
        Run.SourcePath = DecimalText(static_cast<std::int32_t>(LoadedHeader.FormatVersion));
        FatalMessage(MessageId::OtherFormatVersion);
    }
    Run.DirectoryPatch = directoryPatch;
    EntriesStart = PatchReadPosition();
}

std::string ShownInfoText() {
    // The text ends at "#%" or after the zero byte that follows it; zero bytes are line breaks.
    std::string shown;
    for (int i = 0; i <= LoadedHeader.InfoLength; ++i) {
        if (InfoBuffer[i] == '#' && InfoBuffer[i + 1] == '%') {
            break;
        }
        shown +=
            InfoBuffer[i] == '\0' ? std::string(OutputLineBreak) : std::string(1, InfoBuffer[i]);
    }
    return shown;
}

void ForgetLoadedPatch() {
    LoadedHeader = PatchHeader{};
    EntriesStart = 0;
    BodyStart = 0;
    CurrentEntry = CurrentEntryRecord{};
    LoadedManifest = ReleaseManifest{};
    ManifestLoaded = false;
    LoadedManifestCompressed = false;
    LoadedManifestPayloadLength = 0;
    ResetPatchReader();
    ForgetEntryNames();
}
