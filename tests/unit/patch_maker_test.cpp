// Whole containers from the patch maker, opened and walked in-process as the applier does, and
// applied to old trees: kinds, names, versions in chain order, sizes, checksums and the refusals.
#include "maker/patch_maker.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "container/entry_header.h"
#include "container/integrity_record.h"
#include "container/patch_loading.h"
#include "container/patch_reading.h"
#include "container/release_manifest.h"
#include "driver/run_patch.h"
#include "engine/entry_processing.h"
#include "filesupport/checksum.h"
#include "filesupport/work_files.h"
#include "maker/body_compression.h"
#include "platform/platform.h"
#include "state/run_state.h"
#include "support/captured_output.h"
#include "support/containers.h"
#include "support/test_support.h"

namespace {

const std::uint32_t Stamp = 0x26E1A605;  // 1 July 1999, 20:48:10
// A stamp that differs from Stamp, given to the embedded file, so that a mix-up between the
// entries' times would show.
const std::uint32_t OtherStamp = 0x30A46000;

// A container name as the applier joins it to a directory here.
std::string LocalName(std::string name) {
    // Names in a container are written with a backslash whatever the system. Where that is also
    // the system's separator, this changes nothing.
    std::replace(name.begin(), name.end(), '\\', platform::PathSeparator);
    return name;
}

// The register starts at 0xFFFFFFFF and is returned as CrcUpdate leaves it, with no final
// inversion. The expected values of the checksum fields below all rest on this form.
std::uint32_t ChecksumOf(std::span<const std::uint8_t> bytes) {
    return CrcUpdate(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0xFFFFFFFF);
}

// Three releases of a small tree. In release 2 "old\name.dat" became "sub\data.bin"; "notes.txt"
// is new in release 3 and "opt.txt" is the same in every release.
const std::string DataV1 = Pattern(3000, 1);
// Bytes 1000 to 1199 of the first version give way to 300 others, so everything behind them moves
// by 100. The third version then moves all of it again by putting 200 bytes in front.
const std::string DataV2 = DataV1.substr(0, 1000) + Pattern(300, 2) + DataV1.substr(1200);
const std::string DataV3 = Pattern(200, 3) + DataV2 + "tail";
const std::string ReadmeV1 = "Version one\n";
const std::string ReadmeV2 = "Version two, longer\n";
const std::string ReadmeV3 = "Version three\n";

using Tree = std::vector<std::pair<std::string, std::string>>;  // name with "/", contents

// The releases run from oldest to newest, and index 0 is release 1. The third release is NewTree,
// which the patch leads to.
const Tree ReleaseTrees[] = {
    {{"old/name.dat", DataV1}, {"opt.txt", "same"}, {"readme.txt", ReadmeV1}},
    {{"opt.txt", "same"}, {"readme.txt", ReadmeV2}, {"sub/data.bin", DataV2}},
};
const Tree NewTree = {{"notes.txt", "new notes"},
                      {"opt.txt", "same"},
                      {"readme.txt", ReadmeV3},
                      {"sub/data.bin", DataV3}};

// The old versions of an entry stand oldest first, since each delta leads to the next version and
// the last one to the new bytes. An empty version name means that the file already had the entry's
// own name.
std::vector<PatchEntry> DirectoryEntries() {
    PatchEntry notes{EmbeddedFileKind, "notes.txt", "new notes", OtherStamp, false, {}, {}};
    // There are no old versions here because the contents are the same in all releases. This is
    // also the one entry marked optional.
    PatchEntry optional{PatchedFileKind, "opt.txt", "same", Stamp, true, {}, {}};
    PatchEntry readme{PatchedFileKind,
                      "readme.txt",
                      ReadmeV3,
                      Stamp,
                      false,
                      {{"", ReadmeV1, {}}, {"", ReadmeV2, {}}},
                      {}};
    // The first version carries the file's former name, written with a backslash as containers
    // hold it. The second has the present name and leaves it empty.
    PatchEntry data{PatchedFileKind,
                    "sub\\data.bin",
                    DataV3,
                    Stamp,
                    false,
                    {{"old\\name.dat", DataV1, {}}, {"", DataV2, {}}},
                    {}};
    return {notes, optional, readme, data};
}

PatchSettings DirectorySettings() {
    PatchSettings settings;
    // The explicit length keeps the zero in the middle: 8 characters, the zero and 8 more make 17.
    // Without it the string would end after "Line one".
    settings.InfoText = std::string("Line one\0Line two", 17);
    settings.BackupDirName = "Saved\\Old";
    settings.HasRegistryLocation = true;
    settings.RegistryKeyPath = "SOFTWARE\\Demo";
    settings.RegistryValueName = "Path";
    return settings;
}

// The run state and the patch file are global, so the fixture sets them up before a test and
// tidies them away after it. A test usually builds a container, passes it to Open and then either
// walks the entries or calls Apply.
class PatchMaker : public testing::Test {
  protected:
    void SetUp() override {
        DetachStandardInput();
        ResetRun();
        ::Run.TempDir = tmp.Path + platform::PathSeparator;
        ::Run.PatchPath = dir / "patch.pat";
        ::Run.SourcePath = ::Run.TargetPath = dir / "tree";
    }
    // CleanUp has to run before the directory is listed. Whatever a test still leaves in the
    // temporary directory after that fails it.
    void TearDown() override {
        CleanUp();
        CloseFile(PatchFile);
        EXPECT_TRUE(ListTree(tmp.Path).empty());
    }
    // The container's size is kept for TrailerPosition, so a test has to open a container before
    // it asks for that position. What OpenPatch writes to standard error is captured and dropped.
    void Open(const std::vector<std::uint8_t>& container) {
        WriteFileBytes(::Run.PatchPath, container);
        patchSize = static_cast<std::int64_t>(container.size());
        CaptureStandardError();
        OpenPatch();
        CapturedStandardError();
    }
    // The apply pass of a run, after its check pass has found every file.
    void Apply() {
        // A container must have been opened first. A test may already have read an entry header by
        // then, as the single-file test does.
        CaptureStandardOutput();
        const bool checked = ProcessEntries(Pass::QuietCheck);
        // The apply pass changes files, so it does not start when the check pass has failed.
        const bool applied = checked && ProcessEntries(Pass::Apply);
        // The capture ends before the assertions, because a failing ASSERT returns at once and
        // would leave standard output captured. It leaves this function only; the calling test
        // goes on.
        const std::string out = CapturedStandardOutput();
        ASSERT_TRUE(checked);
        ASSERT_TRUE(applied) << out;
    }
    void WriteTree(const Tree& tree) {
        for (const auto& [name, bytes] : tree) {
            const std::string path = dir / ("tree/" + name);
            // A name such as "sub/data.bin" needs its directory before the file can be written.
            MakeDirectories(std::filesystem::path(path).parent_path().string());
            WriteFileBytes(path, bytes);
        }
    }
    // The position of the trailer in the buffered body.
    std::int64_t TrailerPosition() const { return patchSize - PatchHeaderSize - PatchTrailerSize; }

    // The patch and the tree live apart from the work files, so TearDown can demand an empty tmp
    // whatever a test leaves in dir.
    ScratchDirectory dir;
    ScratchDirectory tmp;
    std::int64_t patchSize = 0;
};

// The record fills the OpaqueBlock: the tag, version 1, the CRC register of every other byte of the
// container in file order, and zeros.
TEST(PatchMakerIntegrityRecord, CoversEveryByteButItsOwnBlock) {
    PatchSettings single;
    single.DirectoryPatch = false;
    PatchEntry file{PatchedFileKind, "", DataV3, Stamp, false, {{"", DataV1, {}}}, {}};
    // The same layout must hold for both kinds of patch, a directory patch with several entries
    // and a single file.
    for (const std::vector<std::uint8_t>& container :
         {MakePatch({DirectorySettings(), DirectoryEntries()}), MakePatch({single, {file}})}) {
        // The block takes bytes 10 to 73 of the container. Within it the tag fills bytes 0 to 7,
        // the version is byte 8 and the checksum takes bytes 9 to 12.
        const std::uint8_t* block = container.data() + 10;
        EXPECT_EQ(std::string(block, block + 8), std::string("MndxSum\x1A"));
        EXPECT_EQ(block[8], 1);
        // The checksum cannot cover the block that holds it, so the bytes before offset 10 and
        // those from offset 74 on are joined and summed as one run.
        std::vector<std::uint8_t> rest(container.begin(), container.begin() + 10);
        rest.insert(rest.end(), container.begin() + 74, container.end());
        EXPECT_EQ(LoadU32(block + 9), ChecksumOf(rest));
        // After the 13 bytes used, 64 - 13 = 51 bytes are left, and all of them must be zero.
        EXPECT_EQ(std::count(block + 13, block + 64, 0), 51);
        // The same block is read once more through the applier's own functions, so that writer and
        // reader agree on it. A version 1 record has to read back as a body stored as it is.
        IntegrityRecord record;
        EXPECT_TRUE(HoldsIntegrityRecord(block));
        EXPECT_TRUE(ReadIntegrityRecord(block, record));
        EXPECT_EQ(record.ContainerChecksum, ChecksumOf(rest));
        EXPECT_EQ(record.Method, BodyStoredAsIs);
    }
}

// A compressed container is the plain one's header with bit 0 set, one zstd frame of the plain
// one's body, and its trailer; the record is version 2 with the method, the window fitted to the
// body, the body's length, no extension area and zeros, and its checksum covers the bytes stored.
TEST(PatchMakerIntegrityRecord, CompressedBodyIsOneFrameOfThePlainBody) {
    if (!BodyCompressionBuilt) {
        GTEST_SKIP() << "built without zstd";
    }
    PatchDescription patch{DirectorySettings(), DirectoryEntries()};
    const std::vector<std::uint8_t> plain = MakePatch(patch);
    patch.Settings.Storage.Body = BodyStorage::Compressed;
    const std::vector<std::uint8_t> compressed = MakePatch(patch);
    // Making the patch twice must give the same bytes, so nothing that varies between runs may get
    // into a container.
    EXPECT_EQ(compressed, MakePatch(patch));
    // The body is what remains without the 76 bytes of header in front and the 8 bytes of trailer
    // behind.
    const std::size_t bodyLength = plain.size() - 76 - 8;
    EXPECT_LT(compressed.size(), plain.size());
    // Byte 9 holds the header flags. It is compared apart from the 9 bytes before it, which must
    // not change at all.
    EXPECT_EQ(compressed[9], plain[9] | HeaderFlagCompression);
    EXPECT_TRUE(std::equal(compressed.begin(), compressed.begin() + 9, plain.begin()));
    // The trailer starts with the container's length. It has to be the length as stored, after
    // compression, and not that of the plain container.
    EXPECT_EQ(LoadU32(compressed.data() + compressed.size() - 8), compressed.size());

    const std::uint8_t* block = compressed.data() + 10;
    EXPECT_EQ(std::string(block, block + 8), std::string("MndxSum\x1A"));
    EXPECT_EQ(block[8], 2);
    // The sum is taken over the compressed bytes, so a container can be checked without unpacking
    // its body.
    std::vector<std::uint8_t> rest(compressed.begin(), compressed.begin() + 10);
    rest.insert(rest.end(), compressed.begin() + 74, compressed.end());
    EXPECT_EQ(LoadU32(block + 9), ChecksumOf(rest));
    // From here the version 2 fields follow: the method in byte 13, the window in byte 14, the
    // plain body's length from byte 15 and the length of the extension area from byte 19. That
    // leaves 64 - 23 = 41 zeros.
    EXPECT_EQ(block[13], 1);
    EXPECT_EQ(block[14], BodyWindowLog(bodyLength, DefaultWindowLimitLog));
    EXPECT_EQ(LoadU32(block + 15), bodyLength);
    EXPECT_EQ(LoadU32(block + 19), 0u);
    EXPECT_EQ(std::count(block + 23, block + 64, 0), 41);
    // Compressing the plain body again with the recorded window must give exactly the bytes
    // between header and trailer, so nothing else can stand beside the frame.
    const std::vector<std::uint8_t> frame(compressed.begin() + 76, compressed.end() - 8);
    EXPECT_EQ(frame, CompressBody(ContainerBody(plain), block[14]));
}

// A patch with a manifest is its extension area, then the container as it would be without one
// but for its record: version 2, whatever the body's storage, claiming the area, and a checksum
// fed with the area first.
TEST(PatchMakerIntegrityRecord, ManifestStandsInFrontOfTheContainer) {
    PatchDescription patch{DirectorySettings(), DirectoryEntries()};
    // Making the records and ending the patch are separate steps, so the manifest can be put in
    // between them. It need not match the entries: its one file is not among them.
    ContainerRecords records = MakePatchRecords(patch);
    records.CarriesManifest = true;
    records.Manifest.Files = {{"a\\b.txt", 5, 0x0BADF00D, true}};
    records.Manifest.OldReleases.resize(2);
    const std::string encoded = EncodeReleaseManifest(records.Manifest);
    const std::vector<std::uint8_t> area(encoded.begin(), encoded.end());
    for (const BodyStorage storage : {BodyStorage::Plain, BodyStorage::Compressed}) {
        ContainerStorage asked;
        asked.Body = storage;
        const std::vector<std::uint8_t> with = EndPatch(records, asked);
        // The container to compare with is made with the same storage but without a manifest, so
        // the two may differ only in the area and the record.
        const std::vector<std::uint8_t> without = MakePatch({[&] {
                                                                 PatchSettings settings =
                                                                     DirectorySettings();
                                                                 settings.Storage = asked;
                                                                 return settings;
                                                             }(),
                                                             DirectoryEntries()});
        // The comparisons below run over both containers to their ends, so a difference in length
        // has to stop the test here.
        ASSERT_EQ(with.size(), area.size() + without.size());
        EXPECT_TRUE(std::equal(area.begin(), area.end(), with.begin()));
        const auto container = with.begin() + static_cast<std::ptrdiff_t>(area.size());
        EXPECT_TRUE(std::equal(container, container + 10, without.begin()));
        // Offsets 10 to 73 are skipped because the records differ. The trailer lies in the part
        // compared, so its length counts the container alone and not the area in front of it.
        EXPECT_TRUE(std::equal(container + 74, with.end(), without.begin() + 74));

        const std::uint8_t* block = &*container + 10;
        IntegrityRecord record;
        ASSERT_TRUE(ReadIntegrityRecord(block, record));
        EXPECT_EQ(record.Version, StorageIntegrityRecordVersion);
        EXPECT_EQ(record.ExtensionLength, area.size());
        // The body's length is that of the plain body for both kinds of storage, which is why it
        // is compared with the patch made with default settings.
        EXPECT_EQ(record.BodyLength, ContainerBody(MakePatch(patch)).size());
        // The sum begins at the very first byte, so it takes in the area before the header. Only
        // the record's own 64 bytes are left out.
        std::vector<std::uint8_t> rest(with.begin(), container + 10);
        rest.insert(rest.end(), container + 74, with.end());
        EXPECT_EQ(record.ContainerChecksum, ChecksumOf(rest));
    }
}

// A manifest that the applier would refuse would make it refuse the whole patch: the maker ends
// the run instead, and --plain is the way to make the patch without one.
TEST(PatchMakerRefusals, ManifestTheApplierWouldRefuse) {
    const struct {
        const char* what;
        std::string name;
        const char* text;
    } cases[] = {
        {"a name above 255 bytes", std::string(200, 'd') + "\\" + std::string(60, 'f'),
         "holds a name that a patch cannot hold"},
        {"a control character", "bell\a.txt", "holds a name that a patch cannot hold"},
    };
    for (const auto& c : cases) {
        // The records are made outside EXPECT_EXIT, so the refusal has to come from EndPatch,
        // where the manifest is written.
        ContainerRecords records = MakePatchRecords({DirectorySettings(), DirectoryEntries()});
        records.CarriesManifest = true;
        records.Manifest.Files = {{c.name, 1, 1, false}};
        EXPECT_EXIT(EndPatch(records, ContainerStorage{}), testing::ExitedWithCode(1), c.text)
            << c.what;
    }
}

// The window holds the body, from zstd's smallest up to the limit.
TEST(PatchMakerIntegrityRecord, WindowFitsTheBodyUpToItsLimit) {
    // The result is the power of two that holds the length, between 10 and the limit. 1024 bytes
    // fit in 2^10 and 1025 need 2^11. 5 MiB need 2^23, as 2^22 is just 4 MiB. 64 MiB are 2^26,
    // which a limit of 23 cuts down and one of 27 allows.
    const struct {
        std::size_t length;
        int limit;
        int log;
    } cases[] = {{0, 23, 10},        {1024, 23, 10},      {1025, 23, 11},
                 {5u << 20, 23, 23}, {64u << 20, 23, 23}, {64u << 20, 27, 26}};
    for (const auto& c : cases) {
        EXPECT_EQ(BodyWindowLog(c.length, c.limit), c.log) << c.length << " limit " << c.limit;
    }
}

// The reads follow the container from front to back, so their order is part of the test: what
// belongs to one entry must be read before the next header.
TEST_F(PatchMaker, DirectoryPatchHoldsEveryEntryWithItsVersionsInChainOrder) {
    const std::vector<PatchEntry> entries = DirectoryEntries();
    Open(MakePatch({DirectorySettings(), entries}));
    EXPECT_EQ(LoadedHeader.PatchMode, DirectoryPatchMode);
    EXPECT_EQ(LoadedHeader.HeaderFlags, HeaderFlagRegistry);
    // The buffer holds the 17 bytes of the text with its inner zero, and one more zero that ends
    // it.
    EXPECT_EQ(std::string(InfoBuffer, 18), std::string("Line one\0Line two\0", 18));
    // The backup directory is a path and takes on the system's separator, while the registry key
    // below keeps its backslashes everywhere.
    EXPECT_EQ(::Run.BackupDirName, ShownPath("Saved/Old"));
    EXPECT_EQ(::Run.RegistryKeyPath, "SOFTWARE\\Demo");
    EXPECT_EQ(::Run.RegistryValueName, "Path");

    ASSERT_EQ(ReadEntryHeader(), EmbeddedFileKind);
    EXPECT_EQ(::Run.CurrentName, "notes.txt");
    // An embedded file's header is followed by its length, its stamp of 4 bytes and its contents.
    // The test has to read all three itself, or the next header would be looked for in the wrong
    // place.
    EXPECT_EQ(ReadPatchLength(), 9);
    std::uint8_t stamp[4];
    ReadPatch(stamp, 4);
    EXPECT_EQ(LoadU32(stamp), OtherStamp);
    char contents[9];
    ReadPatch(contents, 9);
    EXPECT_EQ(std::string(contents, 9), "new notes");

    // The embedded file has been read, so the walk goes on from the second entry. For these
    // entries ReadEntryHeader also loads the versions, and the loop needs no further reads.
    for (const PatchEntry& entry : std::vector<PatchEntry>(entries.begin() + 1, entries.end())) {
        SCOPED_TRACE(entry.Name);
        ASSERT_EQ(ReadEntryHeader(), PatchedFileKind);
        EXPECT_EQ(::Run.CurrentName, LocalName(entry.Name));
        EXPECT_EQ(CurrentEntry.Header.NewSize, static_cast<std::int32_t>(entry.NewBytes.size()));
        EXPECT_EQ(CurrentEntry.Header.NewChecksum, ChecksumOf(BytesOf(entry.NewBytes)));
        EXPECT_EQ(CurrentEntry.Header.NewTimestamp, Stamp);
        EXPECT_EQ(CurrentEntry.FileOptional, entry.Optional);
        EXPECT_EQ(CurrentEntry.NewWindow.windowLength, 0);
        // This is an assertion because the loop below uses the expected number of versions as its
        // index range.
        ASSERT_EQ(CurrentEntry.Header.VersionCount, entry.Versions.size());
        for (std::size_t k = 0; k < entry.Versions.size(); ++k) {
            const VersionRecord& record = CurrentEntry.Versions[k].Record;
            EXPECT_EQ(record.SourceSize, static_cast<std::int32_t>(entry.Versions[k].Bytes.size()));
            EXPECT_EQ(record.SourceChecksum, ChecksumOf(BytesOf(entry.Versions[k].Bytes)));
        }
    }
    // CurrentEntry still holds the last entry read, the renamed file. Its first version keeps the
    // old name, and the second, described with an empty name, reads back with the entry's own.
    EXPECT_EQ(CurrentEntry.Versions[0].Name, ShownPath("old/name.dat"));
    EXPECT_EQ(CurrentEntry.Versions[1].Name, ShownPath("sub/data.bin"));
    EXPECT_EQ(ReadEntryHeader(), EndOfEntries);
    // The list of entries must end right where the trailer begins, with no bytes between them.
    EXPECT_EQ(PatchReadPosition(), TrailerPosition());
}

// Each delta must lead to the next version: a patch applied to any release's tree gives the new
// one, the renamed file found under its old name and the embedded file written.
TEST_F(PatchMaker, DirectoryPatchBringsEveryReleaseToTheNewTree) {
    // One container serves both releases. The applier has to find out from the files themselves
    // which version it stands before.
    const std::vector<std::uint8_t> container =
        MakePatch({DirectorySettings(), DirectoryEntries()});
    for (std::size_t release = 0; release < std::size(ReleaseTrees); ++release) {
        SCOPED_TRACE("release " + std::to_string(release + 1));
        WriteTree(ReleaseTrees[release]);
        Open(container);
        Apply();
        // Each round is a run of its own, so the work files and the open patch are put away before
        // the next Open writes the patch file again.
        CleanUp();
        CloseFile(PatchFile);
        for (const auto& [name, bytes] : NewTree) {
            EXPECT_TRUE(ReadFileBytes(dir / "tree/" + name) == bytes) << name;
        }
        // Without this, files of the new tree would still lie there in the next round, and a patch
        // that failed to write them could go unnoticed.
        std::filesystem::remove_all(dir / "tree");
    }
}

TEST_F(PatchMaker, SingleFilePatchHoldsOneEntryWithoutNames) {
    PatchSettings settings;
    settings.DirectoryPatch = false;
    const PatchEntry entry{
        PatchedFileKind, "ignored", DataV3, Stamp, false, {{"", DataV1, {}}, {"", DataV2, {}}}, {}};
    const std::vector<std::uint8_t> container = MakePatch({settings, {entry}});
    ::Run.SourcePath = ::Run.TargetPath = dir / "app.bin";
    // The source holds the oldest version, so applying the patch has to go through both deltas.
    // Source and target are the same path, which makes this an update in place.
    WriteFileBytes(::Run.SourcePath, DataV1);
    Open(container);
    EXPECT_FALSE(::Run.DirectoryPatch);
    EXPECT_EQ(::Run.BackupDirName, "Backup");
    ASSERT_EQ(ReadEntryHeader(), PatchedFileKind);
    EXPECT_EQ(CurrentEntry.Header.VersionCount, 2);
    EXPECT_EQ(CurrentEntry.Versions[1].Record.SourceSize, static_cast<std::int32_t>(DataV2.size()));
    // One header brings the reader to the trailer, so there is neither a second entry nor any end
    // mark to step over.
    EXPECT_EQ(PatchReadPosition(), TrailerPosition());

    Apply();
    EXPECT_EQ(ReadFileBytes(::Run.TargetPath), DataV3);
}

// The pointer table of a rebuilt program, three pointers in four moved: its delta of fewest bytes
// and the one that compresses best differ. A plain body holds the first, a compressed one the
// second.
TEST(PatchMakerDeltaRanking, FollowsHowTheBodyIsStored) {
    if (!BodyCompressionBuilt) {
        GTEST_SKIP() << "built without zstd";
    }
    // The seed is fixed and the standard defines this generator's output, so the table is the same
    // on every system.
    std::mt19937 generator(7);
    std::string oldBytes;
    std::string newBytes;
    std::uint64_t pointer = 0x400000;
    // Each round adds one pointer of 8 bytes, so the loop ends at 100000 bytes with 12500
    // pointers. They rise by 8 to 512 at a time, and those that move do so by 0x40.
    while (oldBytes.size() < 100000) {
        pointer += 8 + 8 * (generator() % 64);
        const std::uint64_t moved = pointer + (generator() % 4 != 0 ? 0x40 : 0);
        oldBytes.append(reinterpret_cast<const char*>(&pointer), 8);
        newBytes.append(reinterpret_cast<const char*>(&moved), 8);
    }
    PatchSettings settings;
    settings.DirectoryPatch = false;
    const PatchEntry entry{PatchedFileKind, "", newBytes, Stamp, false, {{"", oldBytes, {}}}, {}};
    // This changes just the storage and adds up the stream lengths of the one version. The streams
    // are measured before the body is compressed, so both results count the same kind of bytes.
    const auto streamBytes = [&](BodyStorage storage) {
        settings.Storage.Body = storage;
        const EntryRecords records = MakeEntryRecords(settings, entry);
        std::size_t total = 0;
        for (const std::vector<std::uint8_t>& stream : records.Versions[0].Streams) {
            total += stream.size();
        }
        return total;
    };
    const std::size_t plain = streamBytes(BodyStorage::Plain);
    const std::size_t compressed = streamBytes(BodyStorage::Compressed);
    // The yardstick is a delta made directly with the ranking for fewest bytes. The plain patch
    // has to match its total.
    DeltaOptions fewestBytes;
    fewestBytes.Ranking = DeltaRanking::StreamBytes;
    const VersionRecords delta = EncodeDelta(BytesOf(oldBytes), BytesOf(newBytes), {}, fewestBytes);
    std::size_t expected = 0;
    for (const std::vector<std::uint8_t>& stream : delta.Streams) {
        expected += stream.size();
    }
    EXPECT_EQ(plain, expected);
    // More bytes than in the plain case show that another delta was chosen, one that gives up
    // length for better compression.
    EXPECT_GT(compressed, plain);
}

TEST(LeaveOutRedundantVersions, KeepsOnlyVersionsTheApplierNeeds) {
    struct Case {
        const char* what;
        std::vector<OldVersion> versions;
        std::vector<std::string> kept;  // name and contents
    };
    const OldVersion a{"", "a", {}};
    const OldVersion b{"", "b", {}};
    const OldVersion fresh{"", "new", {}};
    const OldVersion aElsewhere{"other", "a", {}};
    const OldVersion freshElsewhere{"other", "new", {}};
    // A version goes if it repeats the one kept before it, or if it is the new file under the
    // entry's own name. With {a, fresh, a} the middle one goes first, and the second "a" then
    // follows the first and goes too. Another name always keeps a version, since the file must be
    // found under it.
    const Case cases[] = {
        {"a repeat in a row", {a, a, b, b}, {":a", ":b"}},
        {"the new file as it stands", {a, fresh, b}, {":a", ":b"}},
        {"the new file under another name", {freshElsewhere}, {"other:new"}},
        {"the same contents under another name", {a, aElsewhere}, {":a", "other:a"}},
        {"a repeat after another version", {a, b, a}, {":a", ":b", ":a"}},
        {"a repeat of one left out", {a, fresh, a}, {":a"}},
        {"the entry's own name spelt out", {{"file", "a", {}}, a}, {"file:a"}},
    };
    for (const Case& c : cases) {
        // The entry's name and new bytes decide the outcome: "file" is what an empty version name
        // stands for, and "new" is what makes a version count as the new file.
        PatchEntry entry{PatchedFileKind, "file", "new", 0, false, c.versions, {}};
        LeaveOutRedundantVersions(entry);
        std::vector<std::string> kept;
        for (const OldVersion& version : entry.Versions) {
            kept.push_back(version.Name + ":" + version.Bytes);
        }
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

TEST(MakeDosTimestamp, PacksLocalDateAndTime) {
    // The high half 0x26E1 packs 19 years after 1980, month 7 and day 1. The low half 0xA605 packs
    // hour 20, minute 48 and 5 units of two seconds, so second 11 in the next line gives the same
    // value.
    EXPECT_EQ(MakeDosTimestamp(1999, 7, 1, 20, 48, 10), 0x26E1A605u);
    EXPECT_EQ(MakeDosTimestamp(1999, 7, 1, 20, 48, 11), 0x26E1A605u);
    EXPECT_EQ(MakeDosTimestamp(1980, 1, 1, 0, 0, 0), 0x00210000u);
    // Years before 1980 cannot be stored. They give the first moment that can, whatever month and
    // time were asked for.
    EXPECT_EQ(MakeDosTimestamp(1970, 6, 15, 12, 0, 0), 0x00210000u);
    EXPECT_EQ(MakeDosTimestamp(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du);
    // The year has 7 bits, so 1980 + 127 = 2107 is the last one. Anything later gives its final
    // moment, with 29 units of two seconds.
    EXPECT_EQ(MakeDosTimestamp(2200, 1, 1, 0, 0, 0), 0xFF9FBF7Du);
}

// Containers an applier would refuse are never written.
TEST(PatchMakerRefusals, EndTheRunWithAText) {
    struct Case {
        const char* what;
        bool directory;
        std::string info;
        std::string backup;
        std::vector<PatchEntry> entries;
        const char* text;
    };
    // The entries below are copies of this one with a single thing changed, so a refusal can be
    // put down to that change.
    const PatchEntry plain{PatchedFileKind, "file", "new", 0, false, {{"", "old", {}}}, {}};
    PatchEntry tooManyVersions = plain;
    // One version more than the 20 that an entry may have.
    tooManyVersions.Versions.assign(21, OldVersion{"", "old", {}});
    PatchEntry climbing = plain;
    climbing.Name = "..\\outside";
    PatchEntry unnamed = plain;
    unnamed.Name = "";
    PatchEntry longName = plain;
    longName.Name = std::string(256, 'n');
    PatchEntry absoluteVersion = plain;
    absoluteVersion.Versions[0].Name = "\\etc\\passwd";
    PatchEntry embedded = plain;
    embedded.Kind = EmbeddedFileKind;
    PatchEntry escapeName = plain;
    escapeName.Name = "\x1b]0;title\x07";
    PatchEntry nulVersion = plain;
    // The length 4 keeps the zero and the "x" behind it. Without it the name would be just "..",
    // which is a different case.
    nulVersion.Versions[0].Name = std::string("..\0x", 4);
    const char* const forbidden = "holds a character that no file name may hold";
    // The sizes lie one above their limits: 1001 for 1000 and 256 for 255. An empty backup name
    // and "." are refused with different texts. The last two rows need a single-file patch, which
    // takes one patched file and nothing else.
    const Case cases[] = {
        {"info text", true, std::string(1001, 'i'), "Backup", {plain}, "longer than 1000"},
        {"backup name", true, "", ".", {plain}, "names no subdirectory"},
        {"backup name", true, "", "", {plain}, "inside its directory"},
        {"versions", true, "", "Backup", {tooManyVersions}, "more than 20 old versions"},
        {"entry name", true, "", "Backup", {climbing}, "inside its directory"},
        {"entry name", true, "", "Backup", {unnamed}, "inside its directory"},
        {"entry name", true, "", "Backup", {longName}, "longer than 255"},
        {"version name", true, "", "Backup", {absoluteVersion}, "inside its directory"},
        {"entry name", true, "", "Backup", {escapeName}, forbidden},
        {"version name", true, "", "Backup", {nulVersion}, forbidden},
        {"backup name", false, "", "Back\nup", {plain}, forbidden},
        {"embedded file", false, "", "Backup", {embedded}, "no embedded file"},
        {"two files", false, "", "Backup", {plain, plain}, "exactly one file"},
    };
    for (const Case& c : cases) {
        PatchSettings settings;
        settings.DirectoryPatch = c.directory;
        settings.InfoText = c.info;
        settings.BackupDirName = c.backup;
        // Each refusal ends a child process, so the loop goes on to the next row. The text has to
        // appear somewhere in what the child writes to standard error.
        EXPECT_EXIT(MakePatch({settings, c.entries}), testing::ExitedWithCode(1), c.text) << c.what;
    }
}

}  // namespace
