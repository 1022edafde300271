// Reading one entry's header into the current entry; the streams of its versions are passed over.
#include "container/entry_header.h"

#include "console/messages.h"
#include "container/entry_names.h"
#include "container/patch_loading.h"
#include "container/patch_reading.h"
#include "filesupport/paths.h"
#include "state/run_state.h"

// Walks the container's entries one at a time, decoding each header into this one shared record,
// which the next entry overwrites. StartEntryWalk comes first, then ReadEntryHeader is repeated
// until it returns EndOfEntries. Stream bytes are not read here: each slot keeps the position
// where its streams begin, and the walk jumps past them.
CurrentEntryRecord CurrentEntry;

namespace {

// A window, or none when the entry has no windows.
ExclusionWindow ReadWindowIfPresent() {
    ExclusionWindow window;
    // Reads nothing without the flag, so the header's EntryFlags must already be in CurrentEntry;
    // a wrong flag would shift every later field.
    if (CurrentEntry.Header.EntryFlags & EntryFlagWindows) {
        window.windowOffset = ReadPatchLength();
        window.windowLength = ReadPatchLength();
    }
    return window;
}

void ReadFileEntryHeader(FileEntryHeader& header) {
    std::uint8_t bytes[4];
    ReadPatch(bytes, 4);
    header.NewChecksum = LoadU32(bytes);
    header.NewSize = ReadPatchLength();
    ReadPatch(bytes, 4);
    header.NewTimestamp = LoadU32(bytes);
    ReadPatch(bytes, 4);
    header.VersionCount = LoadU16(bytes);
    header.EntryFlags = LoadU16(bytes + 2);
    // ReadEntryHeader's loop indexes Versions by this count, so it is bounded here: 20 passes, 21
    // ends the run.
    if (header.VersionCount > MaxVersionCount) {
        FatalMessage(MessageId::PatchCorrupted);
    }
}

void ReadVersionRecord(VersionRecord& record) {
    std::uint8_t bytes[4];
    ReadPatch(bytes, 4);
    record.SourceChecksum = LoadU32(bytes);
    record.SourceSize = ReadPatchLength();
    for (std::int32_t& length : record.StreamLengths) {
        length = ReadPatchLength();
    }
    ReadPatch(bytes, 4);
    record.TailReload = LoadU16(bytes);
    record.DeltaFlags = bytes[2];
    record.ChunkSize = bytes[3];
}

}  // namespace

void StartEntryWalk() {
    SetPatchReadPosition(EntriesStart);
    // Without this a second walk would meet its own names again and end the run as corrupted.
    ForgetEntryNames();
}

int ReadEntryHeader() {
    // A single-file patch stores no kind byte, so its entry keeps this default.
    std::uint8_t kind = PatchedFileKind;
    if (Run.DirectoryPatch) {
        ReadPatch(&kind, 1);
    }
    if (kind == EndOfEntries) {
        return EndOfEntries;
    }
    if (kind == EmbeddedFileKind) {
        // Returns with the read position at the embedded file's length; Header and Versions still
        // hold the previous patched entry's values.
        Run.CurrentName = ReadNewEntryName();
        CurrentEntry.EmbeddedTarget = JoinPath(Run.TargetPath, Run.CurrentName);
        return EmbeddedFileKind;
    }
    if (kind != PatchedFileKind) {
        FatalMessage(MessageId::PatchCorrupted);
    }
    ReadFileEntryHeader(CurrentEntry.Header);
    CurrentEntry.NewWindow = ReadWindowIfPresent();
    CurrentEntry.FileOptional = (CurrentEntry.Header.EntryFlags & EntryFlagOptional) != 0;
    if (Run.DirectoryPatch) {
        Run.CurrentName = ReadNewEntryName();
        CurrentEntry.TargetFile = JoinPath(Run.TargetPath, Run.CurrentName);
    } else {
        Run.CurrentName = Run.SourcePath;
        CurrentEntry.TargetFile = Run.TargetPath;
    }
    for (int k = 0; k < CurrentEntry.Header.VersionCount; ++k) {
        VersionSlot& slot = CurrentEntry.Versions[k];
        if (Run.DirectoryPatch) {
            slot.Name = ReadEntryName();
            // An empty stored name means this version's source has the same name as the entry.
            if (slot.Name.empty()) {
                slot.Name = Run.CurrentName;
            }
        }
        ReadVersionRecord(slot.Record);
        slot.Window = ReadWindowIfPresent();
        slot.DataOffset = PatchReadPosition();
        // Summed in 64 bits, since five 32-bit lengths can exceed 32. From 500, lengths 10, 0, 0,
        // 20 and 5 lead to 535.
        std::int64_t next = slot.DataOffset;
        for (std::int32_t length : slot.Record.StreamLengths) {
            next += length;
        }
        SetPatchReadPosition(next);
    }
    return PatchedFileKind;
}

void SkipEmbeddedContents() {
    const std::int32_t size = ReadPatchLength();
    std::uint8_t stamp[4];
    ReadPatch(stamp, sizeof stamp);
    // The position is asked for after the stamp is read, so size counts from the first content
    // byte.
    SetPatchReadPosition(PatchReadPosition() + size);
}
