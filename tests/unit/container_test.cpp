// Opening a container in-process and walking its entry headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "container/body_decompression.h"
#include "container/entry_header.h"
#include "container/entry_names.h"
#include "container/patch_loading.h"
#include "container/patch_reading.h"
#include "container/release_manifest.h"
#include "driver/run_patch.h"
#include "filesupport/work_files.h"
#include "maker/body_compression.h"
#include "platform/platform.h"
#include "state/run_state.h"
#include "support/captured_output.h"
#include "support/containers.h"
#include "support/patch_entries.h"
#include "support/test_support.h"

namespace {

// The 537-byte single-file container of the format's worked example.
std::vector<std::uint8_t> WorkedExample() {
    // The positions that the tests expect are counted from the end of the patch header: 361
    // information bytes, then 7 for the short string "Backup" (a length byte and six characters),
    // put the first entry at 368.
    ContainerWriter out;
    WritePatchHeader(out, MakePatchHeader(1, 0, 361));
    const std::string info(361, 'i');
    WriteBytes(out, info.data(), info.size());
    WriteShortString(out, "Backup");
    // A single-file container stores neither a kind byte nor a name for its entry, so the 16-byte
    // entry header follows the backup name directly.
    WriteFileEntryHeader(out, FileEntryHeader{0xCE9867DE, 8388608, 0x26E1A605, 1, 0});
    // The five stream lengths add up to 28 + 2 + 4 + 3 + 0 = 37, the size of the array below. The
    // two must change together, since the record is what tells where the streams end.
    WriteVersionRecord(out, VersionRecord{0x300A2AA8, 8388608, {28, 2, 4, 3, 0}, 190, 2, 20});
    const std::uint8_t streams[] = {0x42, 0xe0, 0x43, 0x00, 0x00, 0x19, 0x34, 0x1c, 0x66, 0x11,
                                    0x58, 0x51, 0x34, 0x1c, 0x66, 0x03, 0x02, 0x1f, 0x4d, 0x03,
                                    0x2b, 0x0e, 0x80, 0x29, 0xa7, 0xd8, 0x0e, 0x80, 0xaf, 0x00,
                                    0xc2, 0x9a, 0xb0, 0x02, 0xfc, 0x00, 0xfc};
    WriteBytes(out, streams, sizeof streams);
    WritePatchTrailer(out);
    return out.Bytes;
}

// One walk over every entry, passing over embedded contents as entry processing does.
void WalkEntries() {
    // Goes back to the first entry and drops the names already seen, which lets this function run
    // repeatedly on one open patch.
    StartEntryWalk();
    for (int kind; (kind = ReadEntryHeader()) != EndOfEntries;) {
        // A patched entry needs no step here, because ReadEntryHeader already moves past its
        // version streams. For an embedded file it stops in front of the stored size; without this
        // branch the next read would take that size for a kind byte.
        if (kind == EmbeddedFileKind) {
            const std::int32_t size = ReadPatchLength();
            // Reading the length has moved the position past the size field, so the position must
            // be asked for afterwards. The 4 covers the timestamp that stands between size and
            // contents.
            SetPatchReadPosition(PatchReadPosition() + 4 + size);
        }
    }
}

// Gives each test a patch file and a temporary directory of its own, and checks at the end that
// opening the patch left nothing behind. The run state and the open patch are global, so SetUp
// resets the state and TearDown releases what the test opened.
class Container : public testing::Test {
  protected:
    void SetUp() override {
        DetachStandardInput();
        // Has to come before the paths are set: it puts the run state back to its defaults and
        // would wipe them.
        ResetRun();
        ::Run.TempDir = tmp.Path + platform::PathSeparator;
        ::Run.PatchPath = dir / "patch.bin";
        ::Run.SourcePath = "old.exe";
        ::Run.TargetPath = "new.exe";
    }
    // Tests that clean up themselves, between two containers for instance, reach CleanUp a second
    // time here, so it has to bear repeated calls. Only after it can the temporary directory be
    // expected to be empty.
    void TearDown() override {
        CleanUp();
        CloseFile(PatchFile);
        EXPECT_TRUE(ListTree(tmp.Path).empty());
    }
    void Open(const std::vector<std::uint8_t>& bytes) {
        WriteFileBytes(::Run.PatchPath, bytes);
        // Messages printed while opening are caught and dropped. The refusal tests call OpenPatch
        // directly instead, since a death test matches the standard error of its child.
        CaptureStandardError();
        OpenPatch();
        CapturedStandardError();
    }
    // Opens the container and walks its entries twice; or, when it must be refused, sees the
    // opening or the first walk end the run as a corrupted patch.
    void ExpectWalks(const std::vector<std::uint8_t>& bytes, bool refused) {
        // The statement of a death test runs in a child process. If neither the opening nor the
        // walk ends that child, the test fails, so a wrongly accepted container is noticed.
        if (refused) {
            WriteFileBytes(::Run.PatchPath, bytes);
            EXPECT_EXIT(
                {
                    OpenPatch();
                    WalkEntries();
                },
                testing::ExitedWithCode(1), "Error, patch is corrupted!");
            // This process has written the patch file but opened nothing, so there is nothing to
            // clean up.
            return;
        }
        Open(bytes);
        WalkEntries();
        // The second walk meets the same names again and must not take them for repetitions.
        WalkEntries();
        CleanUp();
    }
    // The patch file lies outside the temporary directory, so that the check in TearDown sees only
    // work files and not the patch itself.
    ScratchDirectory dir;
    ScratchDirectory tmp;
};

// Follows the worked example through opening and reading, with each expected position worked out
// from the sizes of the fields before it.
TEST_F(Container, WorkedExampleParsesToItsTrailer) {
    const std::vector<std::uint8_t> bytes = WorkedExample();
    ASSERT_EQ(bytes.size(), 537u);
    // The four bytes read least significant first give 0x219 = 537, the length of the whole
    // container.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end() - 4),
              (std::vector<std::uint8_t>{0x19, 0x02, 0x00, 0x00}));
    Open(bytes);
    EXPECT_EQ(EntriesStart, 368);
    EXPECT_EQ(::Run.BackupDirName, "Backup");
    EXPECT_FALSE(::Run.DirectoryPatch);
    EXPECT_EQ(ListTree(tmp.Path), std::vector<std::string>{"VNX0.tmp"});

    // No kind byte is stored in this mode; the reader reports the one entry as a patched file.
    // Reading can start without StartEntryWalk, as opening leaves the position at the first entry.
    ASSERT_EQ(ReadEntryHeader(), PatchedFileKind);
    EXPECT_EQ(CurrentEntry.Header.NewChecksum, 0xCE9867DEu);
    EXPECT_EQ(CurrentEntry.Header.NewSize, 8388608);
    EXPECT_EQ(CurrentEntry.Header.NewTimestamp, 0x26E1A605u);
    EXPECT_EQ(CurrentEntry.Header.VersionCount, 1);
    EXPECT_FALSE(CurrentEntry.FileOptional);
    EXPECT_EQ(CurrentEntry.NewWindow.windowLength, 0);
    // With no name in the container, the shown name and the target come from the source and target
    // paths that SetUp put into the run state.
    EXPECT_EQ(::Run.CurrentName, "old.exe");
    EXPECT_EQ(CurrentEntry.TargetFile, "new.exe");
    const VersionSlot& slot = CurrentEntry.Versions[0];
    EXPECT_EQ(slot.Name, "");
    EXPECT_EQ(slot.Record.SourceChecksum, 0x300A2AA8u);
    EXPECT_EQ(slot.Record.StreamLengths[0], 28);
    EXPECT_EQ(slot.Record.TailReload, 190);
    EXPECT_EQ(slot.Record.DeltaFlags, 2);
    EXPECT_EQ(slot.Record.ChunkSize, 20);
    // The entry starts at 368; its 16-byte header and the 32-byte version record put the streams
    // at 416.
    EXPECT_EQ(slot.DataOffset, 416);
    // The 37 stream bytes have been passed over, 416 + 37 = 453, though nothing has decoded them.
    EXPECT_EQ(PatchReadPosition(), 453);
}

// The manifest in front of the header is loaded, in a self-applying executable too, where the
// program's bytes come before it; a container without one, and the next patch after a
// ForgetLoadedPatch, have none.
TEST_F(Container, ManifestInFrontOfTheHeaderIsLoaded) {
    // Goes through the same records three times: as a plain container, behind 1000 foreign bytes,
    // and without a manifest. The loaded manifest is compared as a whole with the one that was
    // written.
    PatchDescription patch;
    patch.Entries = {EmbeddedFile("bin/tool", "tool", 0x26E1A605)};
    ContainerRecords records = MakePatchRecords(patch);
    records.CarriesManifest = true;
    records.Manifest.Files = {{"bin\\tool", 4, 0x12345678, true}};
    records.Manifest.EmptyDirectories = {"var"};
    records.Manifest.OldReleases = {{{{"bin\\old", 3, 7}}}};
    const std::vector<std::uint8_t> withManifest = EndPatch(records, ContainerStorage{});
    std::vector<std::uint8_t> selfApplying = withManifest;
    selfApplying.insert(selfApplying.begin(), 1000, 0x7F);
    for (const auto& bytes : {withManifest, selfApplying}) {
        Open(bytes);
        EXPECT_TRUE(ManifestLoaded);
        EXPECT_TRUE(LoadedManifest == records.Manifest);
        WalkEntries();
        CleanUp();
        CloseFile(PatchFile);
        // The manifest is global state, so this call has to empty both the flag and the contents
        // before another patch is opened.
        ForgetLoadedPatch();
        EXPECT_FALSE(ManifestLoaded);
        EXPECT_TRUE(LoadedManifest == ReleaseManifest{});
    }
    // The flag is already false at this point, so the last check shows that opening a container
    // without a manifest does not set it.
    records.CarriesManifest = false;
    Open(EndPatch(records, ContainerStorage{}));
    EXPECT_FALSE(ManifestLoaded);
}

TEST_F(Container, RegistryStringsComeBeforeTheEntries) {
    ContainerRecords fields = SingleFileRecords();
    // This flag announces the two registry strings; the reader takes them for part of the start of
    // the container only when it is set.
    fields.Header.HeaderFlags = HeaderFlagRegistry;
    fields.RegistryKeyPath = "SOFTWARE\\Maker\\App";
    fields.RegistryValueName = "";
    Open(WriteContainer(fields));
    EXPECT_EQ(::Run.RegistryKeyPath, "SOFTWARE\\Maker\\App");
    EXPECT_EQ(::Run.RegistryValueName, "");
    // The entry is read to show that both strings, the empty one included, were consumed in full.
    // A wrong position would shift the header fields that follow.
    ASSERT_EQ(ReadEntryHeader(), PatchedFileKind);
    EXPECT_EQ(CurrentEntry.Header.VersionCount, 0);
}

// A directory patch: a patched file with windows and two versions, one named differently; an
// embedded file; the end.
std::vector<std::uint8_t> DirectoryContainer() {
    // Writes the container field by field, as a reference that WriteContainer is compared with
    // byte by byte and as input for the reading test. Changing a field here means changing the
    // records in the writer test too.
    ContainerRecords fields = SingleFileRecords();
    fields.Header.PatchMode = DirectoryPatchMode;
    fields.BackupDirName = "Saved\\Old";
    ContainerWriter out;
    WriteContainerStart(out, fields);
    WriteU8(out, PatchedFileKind);
    WriteFileEntryHeader(
        out, FileEntryHeader{0x11111111, 300, 0x26E1A605, 2, EntryFlagWindows | EntryFlagOptional});
    // The windows flag puts a window after the entry header and after every version record of the
    // entry.
    WriteExclusionWindow(out, ExclusionWindow{10, 4});
    WriteShortString(out, "sub\\file.dat");
    // An empty version name stands for the entry's own name.
    WriteShortString(out, "");
    WriteVersionRecord(out, VersionRecord{0x22222222, 100, {3, 1, 0, 2, 0}, 0, 0, 8});
    WriteExclusionWindow(out, ExclusionWindow{0, 2});
    // Cut by the lengths {3, 1, 0, 2, 0}: "ccc" is the control stream, the byte 1 is BitsA, BitsB
    // is empty, "ii" is the insert stream and the tail stream is empty.
    WriteBytes(out, "ccc\x01ii", 6);
    WriteShortString(out, "old/name.dat");
    WriteVersionRecord(out, VersionRecord{0x33333333, 200, {1, 0, 0, 0, 0}, 1, 1, 1});
    // A window of length 0 excludes nothing, yet its 8 bytes are still stored, because the flag
    // holds for the whole entry.
    WriteExclusionWindow(out, ExclusionWindow{5, 0});
    WriteBytes(out, "c", 1);
    WriteU8(out, EmbeddedFileKind);
    WriteShortString(out, "docs\\read.me");
    WriteU32(out, 3);
    WriteU32(out, 0x26E1A605);
    WriteBytes(out, "abc", 3);
    WriteU8(out, EndOfEntries);
    WritePatchTrailer(out);
    return out.Bytes;
}

// The writer lays out the records as the field writes above do: kinds, names and version names in
// a directory patch only, windows where the entry's flags say so, embedded contents, the trailer.
// Only a whole tag marks the header's block as an integrity record, which is then checked; any
// other block is another maker's data, and the container opens without a check.
TEST_F(Container, OnlyTheWholeTagMarksAnIntegrityRecord) {
    // The refused case carries all eight tag bytes. The others differ from the tag in the second
    // half, in the last byte and in the first byte, so a comparison that stops early or starts
    // late would be caught.
    const struct {
        std::string blockStart;
        bool refused;
    } cases[] = {
        {std::string("MndxSum\x1A\x01\0\0\0\0", 13), true},  // a record of another checksum
        {"MndxFoo!", false},
        {std::string("MndxSum\0", 8), false},
        {"XndxSum\x1A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockStart);
        ContainerRecords fields = SingleFileRecords();
        // Overwrites only the beginning of the block; the rest stays as the records had it.
        std::copy(c.blockStart.begin(), c.blockStart.end(), fields.Header.OpaqueBlock);
        WriteFileBytes(::Run.PatchPath, WriteContainer(fields));
        // A death test needs its child to end even when the container is accepted, hence the exit
        // with code 0. CleanUp goes before it, because std::exit would otherwise leave the work
        // files in the directory that TearDown expects to be empty. The empty pattern matches any
        // message.
        EXPECT_EXIT(
            {
                OpenPatch();
                CleanUp();
                std::exit(0);
            },
            testing::ExitedWithCode(c.refused ? 1 : 0),
            c.refused ? "Error, patch is corrupted!" : "");
    }
}

// Builds the records of both reference containers and expects the writer to give exactly their
// bytes, so order, sizes and optional fields are all checked at once.
TEST(ContainerWriter, WritesRecordsInContainerOrder) {
    ContainerRecords single = SingleFileRecords(std::string(361, 'i'));
    EntryRecords& entry = single.Entries[0];
    entry.Header = FileEntryHeader{0xCE9867DE, 8388608, 0x26E1A605, 1, 0};
    VersionRecords version;
    version.Record = VersionRecord{0x300A2AA8, 8388608, {28, 2, 4, 3, 0}, 190, 2, 20};
    const std::vector<std::uint8_t> worked = WorkedExample();
    // Counted back from the end: the trailer is last, and the 37 stream bytes stand directly
    // before it.
    const std::size_t streamsAt = worked.size() - PatchTrailerSize - 37;
    std::size_t at = streamsAt;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        const auto length = static_cast<std::size_t>(version.Record.StreamLengths[i]);
        // Cuts the streams off one after another, 28, 2, 4, 3 and 0 bytes, which leaves the tail
        // stream empty.
        version.Streams[i].assign(worked.begin() + at, worked.begin() + at + length);
        at += length;
    }
    entry.Versions = {version};
    EXPECT_EQ(WriteContainer(single), worked);

    ContainerRecords directory = SingleFileRecords();
    directory.Header.PatchMode = DirectoryPatchMode;
    directory.BackupDirName = "Saved\\Old";
    EntryRecords patched;
    patched.Name = "sub\\file.dat";
    patched.Header =
        FileEntryHeader{0x11111111, 300, 0x26E1A605, 2, EntryFlagWindows | EntryFlagOptional};
    patched.NewWindow = {10, 4};
    VersionRecords first, second;
    // The lengths in the record are set by hand and have to agree with the sizes of the streams
    // filled in below.
    first.Record = VersionRecord{0x22222222, 100, {3, 1, 0, 2, 0}, 0, 0, 8};
    first.Window = {0, 2};
    first.Streams[ControlStream] = {'c', 'c', 'c'};
    first.Streams[BitsA] = {1};
    first.Streams[InsertStream] = {'i', 'i'};
    second.Name = "old/name.dat";
    second.Record = VersionRecord{0x33333333, 200, {1, 0, 0, 0, 0}, 1, 1, 1};
    second.Window = {5, 0};
    second.Streams[ControlStream] = {'c'};
    patched.Versions = {first, second};
    EntryRecords embedded;
    embedded.Kind = EmbeddedFileKind;
    embedded.Name = "docs\\read.me";
    embedded.EmbeddedSize = 3;
    embedded.EmbeddedTimestamp = 0x26E1A605;
    embedded.Contents = "abc";
    directory.Entries = {patched, embedded};
    EXPECT_EQ(WriteContainer(directory), DirectoryContainer());
}

// Reads the directory container entry by entry and checks that stored names come out in the
// system's own form and that targets lie under the target path.
TEST_F(Container, DirectoryPatchEntriesWithVersionsWindowsAndEmbeddedFile) {
    ::Run.TargetPath = "target";
    Open(DirectoryContainer());
    EXPECT_TRUE(::Run.DirectoryPatch);
    EXPECT_EQ(::Run.BackupDirName, ShownPath("Saved/Old"));

    ASSERT_EQ(ReadEntryHeader(), PatchedFileKind);
    EXPECT_EQ(::Run.CurrentName, ShownPath("sub/file.dat"));
    EXPECT_EQ(CurrentEntry.TargetFile, ShownPath("target/sub/file.dat"));
    EXPECT_TRUE(CurrentEntry.FileOptional);
    EXPECT_EQ(CurrentEntry.NewWindow.windowOffset, 10);
    EXPECT_EQ(CurrentEntry.NewWindow.windowLength, 4);
    // The version was stored with an empty name and has taken over the entry's.
    EXPECT_EQ(CurrentEntry.Versions[0].Name, ShownPath("sub/file.dat"));
    EXPECT_EQ(CurrentEntry.Versions[0].Window.windowLength, 2);
    EXPECT_EQ(CurrentEntry.Versions[1].Name, ShownPath("old/name.dat"));
    EXPECT_EQ(CurrentEntry.Versions[1].Record.SourceSize, 200);
    // Between the two data offsets lie 6 stream bytes of the first version, then 13 of the second
    // name (length byte and 12 characters), its 32-byte record and its 8-byte window, 59 in all.
    EXPECT_EQ(CurrentEntry.Versions[1].DataOffset,
              CurrentEntry.Versions[0].DataOffset + 6 + 13 + 32 + 8);

    ASSERT_EQ(ReadEntryHeader(), EmbeddedFileKind);
    EXPECT_EQ(::Run.CurrentName, ShownPath("docs/read.me"));
    EXPECT_EQ(CurrentEntry.EmbeddedTarget, ShownPath("target/docs/read.me"));
    EXPECT_EQ(ReadPatchLength(), 3);
    // Passes over the 4-byte timestamp and the 3 contents bytes, so that the next read meets the
    // end marker.
    SetPatchReadPosition(PatchReadPosition() + 4 + 3);
    EXPECT_EQ(ReadEntryHeader(), EndOfEntries);

    // Every walk starts again at the first entry, with no names seen.
    StartEntryWalk();
    EXPECT_EQ(ReadEntryHeader(), PatchedFileKind);
}

TEST(EntryNames, StayInsideTheirDirectory) {
    // Only a whole ".." component is refused, so dots at the edge of a longer name pass. The empty
    // name passes too, as version names may be empty.
    for (const std::string name : {"a", "a\\b", "a/b.c", "..x", "x..", ".\\a", "a\\.\\b", ""}) {
        EXPECT_TRUE(NameStaysInside(name)) << name;
    }
    // A ".." component is refused wherever it stands, even in "a/../b", which would not leave the
    // directory. A drive prefix is refused with or without a separator after it.
    for (const std::string name : {"\\a", "/a", "C:a", "c:\\a", "..", "a\\..", "..\\a", "a/../b"}) {
        EXPECT_FALSE(NameStaysInside(name)) << name;
    }
}

// Corrupted directory patches that must be refused as soon as the entry is read.
using Corruption = void (*)(ContainerWriter&);

// Unlike WalkEntries, this passes over no embedded contents, because the reader is expected to end
// the run while it reads the corrupted entry.
void ReadAllEntries() {
    while (ReadEntryHeader() != EndOfEntries) {
    }
}

// Each case writes a correct start of a directory patch and then one bad entry. The refusal must
// come from reading that entry.
TEST_F(Container, CorruptedEntriesAreRefused) {
    const Corruption corruptions[] = {
        [](ContainerWriter& out) { WriteU8(out, 3); },
        [](ContainerWriter& out) {  // climbs out of the target directory
            WriteU8(out, PatchedFileKind);
            // Apart from the name this header is acceptable: no sizes, no versions and no flags.
            WriteFileEntryHeader(out, FileEntryHeader{0, 0, 0, 0, 0});
            WriteShortString(out, "..\\evil");
        },
        [](ContainerWriter& out) {  // an absolute version name
            WriteU8(out, PatchedFileKind);
            WriteFileEntryHeader(out, FileEntryHeader{0, 0, 0, 1, 0});
            WriteShortString(out, "ok");
            WriteShortString(out, "/etc/passwd");
        },
        [](ContainerWriter& out) {  // more versions than the slots hold
            WriteU8(out, PatchedFileKind);
            WriteFileEntryHeader(out, FileEntryHeader{0, 0, 0, 21, 0});
        },
        [](ContainerWriter& out) {  // a size of 2^31
            WriteU8(out, PatchedFileKind);
            WriteU32(out, 0);
            WriteU32(out, 0x80000000u);
        },
        [](ContainerWriter& out) {  // a stream length of 2^31 or more
            WriteU8(out, PatchedFileKind);
            WriteFileEntryHeader(out, FileEntryHeader{0, 0, 0, 1, 0});
            WriteShortString(out, "ok");
            WriteShortString(out, "");
            // Stored in 32 bits, the -1 becomes 0xFFFFFFFF, a length that no signed 32-bit value
            // can hold.
            WriteVersionRecord(out, VersionRecord{0, 0, {0, 0, -1, 0, 0}, 0, 0, 0});
        },
        [](ContainerWriter& out) {  // a window offset of 2^31 or more
            WriteU8(out, PatchedFileKind);
            WriteFileEntryHeader(out, FileEntryHeader{0, 0, 0, 0, EntryFlagWindows});
            WriteExclusionWindow(out, ExclusionWindow{-5, 1});
        },
        [](ContainerWriter& out) {  // an embedded file with a drive in its name
            WriteU8(out, EmbeddedFileKind);
            WriteShortString(out, "D:x");
        },
        [](ContainerWriter& out) {  // cut off inside the entry header
            WriteU8(out, PatchedFileKind);
            WriteU32(out, 0);
        },
    };
    ContainerRecords fields = SingleFileRecords();
    fields.Header.PatchMode = DirectoryPatchMode;
    for (Corruption corrupt : corruptions) {
        ContainerWriter out;
        WriteContainerStart(out, fields);
        corrupt(out);
        WritePatchTrailer(out);
        // Opened in this process and outside the death test, so the opening itself has to succeed;
        // a refusal there would end the test program.
        Open(out.Bytes);
        EXPECT_EXIT(ReadAllEntries(), testing::ExitedWithCode(1), "Error, patch is corrupted!");
        CleanUp();
        // The second half needs both directions, compressing here and decompressing in the reader,
        // and is left out of builds that lack either.
        if (!BodyCompressionBuilt || !BodyDecompressionBuilt) {
            continue;
        }
        // Compressed, the body is held in memory, and read there as carefully.
        const std::vector<std::uint8_t> body = ContainerBody(out.Bytes);
        IntegrityRecord record;
        record.Version = StorageIntegrityRecordVersion;
        record.Method = BodyZstdFrame;
        record.WindowLog = SmallestWindowLog;
        // The record states the length of the body before compression, not that of the stored
        // frame.
        record.BodyLength = static_cast<std::uint32_t>(body.size());
        Open(SealStoredBody(fields.Header, CompressBody(body, SmallestWindowLog), record));
        // Without this check a body that went to a file would pass unnoticed, and the death test
        // below would only repeat the one above.
        EXPECT_NE(HeldPatchBody, nullptr);
        EXPECT_EXIT(ReadAllEntries(), testing::ExitedWithCode(1), "Error, patch is corrupted!");
        CleanUp();
    }
}

// A directory patch of named entries, each patched (with its version names) or embedded and empty.
struct NamedEntry {
    EntryKind kind;
    std::string name;
    // Left empty for embedded files; a patched entry without names gets a version count of 0.
    std::vector<std::string> versionNames = {};
};

struct NamedContainer {
    std::string backupDirName = "Backup";
    std::string registryKeyPath = "SOFTWARE\\Demo";
    std::string registryValueName = "Path";
    std::vector<NamedEntry> entries;
};

// Turns the names into a container whose other fields are as plain as possible, so that a refusal
// can only be due to a name.
std::vector<std::uint8_t> ContainerOf(const NamedContainer& named) {
    ContainerRecords fields = SingleFileRecords();
    fields.Header.PatchMode = DirectoryPatchMode;
    // Set for every container, so that the registry strings are present and can be tested like the
    // other names.
    fields.Header.HeaderFlags = HeaderFlagRegistry;
    fields.BackupDirName = named.backupDirName;
    fields.RegistryKeyPath = named.registryKeyPath;
    fields.RegistryValueName = named.registryValueName;
    ContainerWriter out;
    WriteContainerStart(out, fields);
    for (const NamedEntry& entry : named.entries) {
        WriteU8(out, entry.kind);
        if (entry.kind == EmbeddedFileKind) {
            WriteShortString(out, entry.name);
            // Size and timestamp are both 0, so no contents follow.
            WriteU32(out, 0);
            WriteU32(out, 0);
            continue;
        }
        const auto count = static_cast<std::uint16_t>(entry.versionNames.size());
        WriteFileEntryHeader(out, FileEntryHeader{0, 0, 0, count, 0});
        WriteShortString(out, entry.name);
        for (const std::string& versionName : entry.versionNames) {
            WriteShortString(out, versionName);
            // A record without stream bytes, so the next version name or entry can follow at once.
            WriteVersionRecord(out, VersionRecord{});
        }
    }
    WriteU8(out, EndOfEntries);
    WritePatchTrailer(out);
    return out.Bytes;
}

// The list of forbidden characters is empty on systems that allow them all, so its first character
// tells which behaviour to expect.
const bool WindowsNames = platform::ForbiddenNameCharacters[0] != '\0';

// Every name of a container, wherever it stands, is refused when it holds a control character;
// file names also when they hold a character this system's names may not hold. Each case changes
// one name of a container that is accepted as it stands.
TEST_F(Container, NamesWithForbiddenCharactersAreRefused) {
    // Strings holding a NUL are built with an explicit length, since they would otherwise end at
    // that byte and the case would test another name.
    const struct {
        const char* name;
        std::function<void(NamedContainer&)> change;
        bool refused;
    } cases[] = {
        {"as it stands", [](NamedContainer&) {}, false},
        {"NUL in an entry name",
         [](NamedContainer& c) { c.entries[0].name = std::string("..\0x", 4); }, true},
        {"escape sequence in an entry name",
         [](NamedContainer& c) { c.entries[0].name = "\x1b]0;title\x07"; }, true},
        {"line break in an embedded entry's name",
         [](NamedContainer& c) { c.entries[1].name = "a\nb"; }, true},
        {"byte 31 in a version name",
         [](NamedContainer& c) { c.entries[0].versionNames[0] = "v\x1f"; }, true},
        {"tab in the backup name", [](NamedContainer& c) { c.backupDirName = "Back\tup"; }, true},
        {"byte 1 in the registry key path",
         [](NamedContainer& c) { c.registryKeyPath = "SOFTWARE\\\x01"; }, true},
        {"bell in the registry value name",
         [](NamedContainer& c) { c.registryValueName = "P\x07"; }, true},
        {"DEL and bytes above 127 in an entry name",
         [](NamedContainer& c) { c.entries[0].name = "caf\xE9\x7F"; }, false},
        {"space and punctuation in an entry name",
         [](NamedContainer& c) { c.entries[0].name = "a b;c,d=e+f[g]h'i"; }, false},
        {"\"<>:\\\"|?*\" in the registry strings",
         [](NamedContainer& c) {
             // Registry strings are not file names, so these characters are accepted on every
             // system.
             c.registryKeyPath = "SOFTWARE\\<>:\"|?*";
             c.registryValueName = "<>:\"|?*";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamedContainer named;
        named.entries = {{PatchedFileKind, "sub\\file.dat", {"old.dat"}},
                         {EmbeddedFileKind, "new.txt"}};
        // Works on a container made anew for each case, so no change carries over to the next.
        c.change(named);
        ExpectWalks(ContainerOf(named), c.refused);
    }
    // The characters Windows names may not hold, in each kind of file name.
    for (const char* forbidden : {"a<b", "a>b", "ab:c", "a\"b", "a|b", "a?b", "a*b"}) {
        // In "ab:c" the colon is the third character on purpose: as the second it would be a drive
        // prefix, which is refused on every system.
        SCOPED_TRACE(forbidden);
        // Puts the name in turn into the entry name, the version name and the backup directory
        // name; the conditional below yields the member itself, so the assignment changes the
        // container.
        for (int place = 0; place < 3; ++place) {
            NamedContainer named;
            named.entries = {{PatchedFileKind, "file.dat", {""}}, {EmbeddedFileKind, "new.txt"}};
            (place == 0   ? named.entries[0].name
             : place == 1 ? named.entries[0].versionNames[0]
                          : named.backupDirName) = forbidden;
            ExpectWalks(ContainerOf(named), WindowsNames);
        }
    }
}

// An entry name repeated in one walk, by a patched or an embedded entry, is refused; so is one that
// differs only in its separators or in empty and "." components, and on Windows one that differs
// only in case or in trailing dots and spaces. Version names
// may name any file, and a new walk starts with no names seen.
TEST_F(Container, EntryNamesRepeatedInOneWalkAreRefused) {
    // The accented pairs are upper and lower case in Windows-1252. 0xD7 and 0xF7 lie 0x20 apart as
    // most of those pairs do, but are the multiplication and division signs, so folding by
    // distance alone would wrongly join them.
    const struct {
        const char* name;
        std::vector<NamedEntry> entries;
        bool refused;
    } cases[] = {
        {"patched twice", {{PatchedFileKind, "a.txt"}, {PatchedFileKind, "a.txt"}}, true},
        {"embedded over patched",
         {{PatchedFileKind, "docs\\manual.txt"}, {EmbeddedFileKind, "docs\\manual.txt"}},
         true},
        {"embedded twice, far apart",
         {{EmbeddedFileKind, "x"},
          {PatchedFileKind, "y"},
          {PatchedFileKind, "z"},
          {EmbeddedFileKind, "x"}},
         true},
        {"either separator",
         {{PatchedFileKind, "sub\\b.txt"}, {EmbeddedFileKind, "sub/b.txt"}},
         true},
        {"\".\" and empty components",
         {{PatchedFileKind, "a.txt"},
          {PatchedFileKind, "docs\\b.txt"},
          {EmbeddedFileKind, "./a.txt"}},
         true},
        {"\".\" and empty components, later",
         {{PatchedFileKind, "a.txt"}, {PatchedFileKind, ".//a.txt"}},
         true},
        {"an empty directory component",
         {{PatchedFileKind, "docs/b.txt"}, {PatchedFileKind, "docs//b.txt"}},
         true},
        {"a \".\" directory component",
         {{PatchedFileKind, "docs/b.txt"}, {EmbeddedFileKind, "docs/./b.txt"}},
         true},
        {"ASCII case",
         {{PatchedFileKind, "Readme.txt"}, {PatchedFileKind, "README.TXT"}},
         WindowsNames},
        {"trailing dot", {{PatchedFileKind, "a.txt"}, {PatchedFileKind, "a.txt."}}, WindowsNames},
        {"trailing spaces and dots in a directory",
         {{PatchedFileKind, "docs/a.txt"}, {PatchedFileKind, "docs .. /a.txt  "}},
         WindowsNames},
        {"accented letters' case (Windows-1252)",
         {{PatchedFileKind, "\xC4rger\x8A\x9F"}, {EmbeddedFileKind, "\xE4rger\x9A\xFF"}},
         WindowsNames},
        {"the multiplication sign is no letter",
         {{PatchedFileKind, "x\xD7y"}, {PatchedFileKind, "x\xF7y"}},
         false},
        {"a name inside a directory of the other's name",
         {{PatchedFileKind, "a.txt.d/x"}, {PatchedFileKind, "a.txt"}},
         false},
        {"different names", {{PatchedFileKind, "a.txt"}, {PatchedFileKind, "a.txt.bak"}}, false},
        {"a version name that is another entry's name",
         {{PatchedFileKind, "new.txt", {"old.txt"}}, {PatchedFileKind, "old.txt", {""}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamedContainer named;
        named.entries = c.entries;
        // The two walks made for an accepted container also show that the names of the first are
        // forgotten before the second.
        ExpectWalks(ContainerOf(named), c.refused);
    }
}

}  // namespace
