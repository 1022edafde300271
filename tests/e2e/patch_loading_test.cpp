// The program as a process opening patches that are written record by record: validation
// messages and the info text. A missing or unreadable patch file and self-applying patches are
// command-line cases in tests/cli.
#include <algorithm>

#include <gtest/gtest.h>

#include "container/release_manifest.h"
#include "maker/body_compression.h"
#include "maker/patch_maker.h"
#include "support/containers.h"
#include "support/patch_fixture.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

// A loaded patch prints the banner, Opening, the info text and KeyPrompt to the error output, in
// that order. ExpectFatal expects neither of these two strings, so a refusal it accepts came
// before any of the patch's text.
const std::string Opening = "Decoding & integrity checking...\n\n";
const std::string KeyPrompt = "Please press any key... Ok.\n\n";

// The order of the members matters: patch is built from dir, so dir must be declared, and thus
// constructed, first.
struct PatchRun {
    ScratchDirectory dir;
    std::string patch = dir / "update.pat";
};

// Overwrites the patch file on each call, so one PatchRun can serve several containers in turn.
// The path goes after the extra arguments, which keeps options in front of it.
ProcessResult RunOn(PatchRun& run, const std::string& bytes, std::vector<std::string> extra = {}) {
    WriteFileBytes(run.patch, bytes);
    extra.push_back(run.patch);
    return RunProgram(extra);
}

std::string Bytes(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The message is written with "\n" line breaks.
void ExpectFatal(const ProcessResult& result, const std::string& message) {
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, ExpectedBanner() + ProgramLines(message + "\n"));
    EXPECT_TRUE(result.TempLeftovers.empty());
}

TEST(PatchLoading, RefusesWhatIsNoReadableContainer) {
    PatchRun run;
    const std::string unreadable =
        "\nError, \"" + ShownPath(run.patch) + "\" unreadable or not a patchfile.";
    // The trailer's length reaches before the start of the file.
    std::string tooLong = Bytes(WriteContainer(SingleFileRecords()));
    // The trailer is the last eight bytes: a four-byte length, low byte first, then the magic.
    // This sets the low byte to 127, more than the file holds.
    tooLong[tooLong.size() - 8] = '\x7F';
    ExpectFatal(RunOn(run, tooLong), unreadable);

    // A length too small to hold the header.
    std::string tooShort = Bytes(WriteContainer(SingleFileRecords()));
    // The explicit count of 4 keeps the zero bytes of the literal. Without it the string would end
    // after \x10, and replace would put one byte in place of four and shorten the file by three.
    // The bytes read as length 16.
    tooShort.replace(tooShort.size() - 8, 4, std::string("\x10\0\0\0", 4));
    ExpectFatal(RunOn(run, tooShort), unreadable);
}

TEST(PatchLoading, RefusesWrongMagicAtEitherEnd) {
    PatchRun run;
    const std::string noPatch = "\nError, \"" + ShownPath(run.patch) + "\" is no patchfile.";
    // Each end is damaged in a container of its own, so the other magic is still right and each
    // check has to refuse by itself.
    std::string badTrailer = Bytes(WriteContainer(SingleFileRecords()));
    badTrailer.back() = '\x3F';
    ExpectFatal(RunOn(run, badTrailer), noPatch);
    std::string badHeader = Bytes(WriteContainer(SingleFileRecords()));
    badHeader[0] = '\x44';
    ExpectFatal(RunOn(run, badHeader), noPatch);
}

TEST(PatchLoading, CompressionIsRefusedBeforeTheVersionIsLookedAt) {
    PatchRun run;
    ContainerRecords fields = SingleFileRecords();
    fields.Header.HeaderFlags = HeaderFlagCompression;
    // Version 191 alone would bring the message with the download page, as
    // OtherFormatVersionNamesItsDownloadPage shows. With both faults present, the message tells
    // which check runs first.
    fields.Header.FormatVersion = 191;
    ExpectFatal(RunOn(run, Bytes(WriteContainer(fields))),
                "Internal compression not supported in this version!");
}

// HeaderFlags bit 0 is refused whatever else the container holds: a sealed integrity record, a
// record whose free bytes are not zero, or no record at all. Nothing of the tree changes.
TEST(PatchLoading, CompressionIsRefusedWhateverTheContainerHolds) {
    ContainerRecords records = MakePatchRecords(SmallDirectoryPatch());
    records.Header.HeaderFlags |= HeaderFlagCompression;
    const std::vector<std::uint8_t> sealed = EndPatch(records, ContainerStorage{});
    std::vector<std::uint8_t> recordWithMore = sealed;
    recordWithMore[OpaqueBlockOffset + 13] = 1;
    std::vector<std::uint8_t> unrecorded = sealed;
    std::fill(unrecorded.begin() + OpaqueBlockOffset,
              unrecorded.begin() + OpaqueBlockOffset + OpaqueBlockSize, 0);
    for (const auto& patch : {sealed, recordWithMore, unrecorded}) {
        ScratchDirectory scratch;
        PlaceOldTree(SmallDirectoryPatch(), scratch / "app");
        WriteFileBytes(scratch / "p.pat", patch);
        const ProcessResult result =
            RunInDirectory(scratch.Path, {"p.pat", "app"}, "", scratch / "disk");
        ExpectRun(result, 1, "",
                  ExpectedBanner() +
                      ProgramLines("Internal compression not supported in this version!\n"));
        ExpectOldTree(SmallDirectoryPatch(), scratch / "app");
    }
}

TEST(PatchLoading, OtherFormatVersionNamesItsDownloadPage) {
    PatchRun run;
    ContainerRecords fields = SingleFileRecords("never shown");
    fields.Header.FormatVersion = 191;
    std::string address = MENDRIX_DOWNLOAD_PAGE_ADDRESS;
    // The address is a pattern in which %s stands for the version. The patch's own number goes in,
    // here 191, not that of the running program.
    address.replace(address.find("%s"), 2, "191");
    ExpectFatal(RunOn(run, Bytes(WriteContainer(fields))),
                "\nError, this version of Mendrix can't apply this patch!\nFind matching "
                "version at " +
                    address);
}

TEST(PatchLoading, CutOffBodyIsCorrupted) {
    PatchRun run;
    // The info text is said to run on past the trailer.
    ContainerWriter out;
    WritePatchHeader(out, MakePatchHeader(1, 0, 500));
    WriteBytes(out, "hello", 5);
    WritePatchTrailer(out);
    ExpectFatal(RunOn(run, Bytes(out.Bytes)), "Error, patch is corrupted!");
}

// A container that the maker wrote is checked as a whole before its info text is shown: any change
// outside the tag is refused. Without the tag (a changed tag byte, another maker's block) the
// container is read unchecked, as any container is.
TEST(PatchLoading, IntegrityRecordRefusesDamageBeforeAnythingIsShown) {
    PatchSettings settings;
    settings.DirectoryPatch = false;
    settings.InfoText = "Whole";
    PatchEntry entry;
    entry.NewBytes = {'n', 'e', 'w'};
    const std::string made = Bytes(MakePatch({settings, {entry}}));
    const std::size_t infoAt = 76;
    const struct {
        const char* name;
        std::size_t at;
        char value;
        bool refused;
    } cases[] = {
        {"whole", 0, made[0], false},
        {"a byte of the format version", 4, '\xBF', true},
        {"a byte of the info text", infoAt, 'w', true},
        {"the last byte before the trailer", made.size() - 9, '\x01', true},
        {"the record's version", 18, '\x02', true},
        {"a byte of the record's checksum", 19, static_cast<char>(made[19] ^ 1), true},
        {"a byte of the tag", 10, 'm', false},
        {"a zero byte after the record", 40, '\x07', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatchRun run;
        WriteFileBytes(run.dir / "target", "new");
        std::string bytes = made;
        bytes[c.at] = c.value;
        WriteFileBytes(run.patch, bytes);
        const ProcessResult result = RunProgram({"-t", run.patch, run.dir / "target"});
        if (c.refused) {
            EXPECT_EQ(result.Status, 1);
            EXPECT_EQ(result.Err, ExpectedBanner() + ProgramLines("Error, patch is corrupted!\n"));
        } else {
            EXPECT_EQ(result.Status, 0);
            EXPECT_EQ(result.Err, ExpectedBanner() + ProgramLines(Opening + "Whole\n" + KeyPrompt));
        }
        EXPECT_TRUE(result.TempLeftovers.empty());
    }

    // Another maker's block, whatever it holds, changes nothing.
    PatchRun run;
    ContainerRecords fields = SingleFileRecords("Other maker");
    std::string other = Bytes(WriteContainer(fields));
    for (int i = 10; i < 74; ++i) {
        other[static_cast<std::size_t>(i)] = static_cast<char>(i * 37);
    }
    WriteFileBytes(run.dir / "target", "");
    WriteFileBytes(run.patch, other);
    const ProcessResult result = RunProgram({"-t", run.patch, run.dir / "target"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, ExpectedBanner() + ProgramLines(Opening + "Other maker\n" + KeyPrompt));
}

// The small directory patch, its records and its body, and the header of its plain container.
struct StoredBodyCase {
    PatchDescription patch = SmallDirectoryPatch();
    std::vector<std::uint8_t> plain = MakePatch(patch);
    std::vector<std::uint8_t> body = ContainerBody(plain);
    PatchHeader header = MakePatchRecords(patch).Header;

    IntegrityRecord Record(BodyMethod method, int windowLog, std::size_t bodyLength) const {
        IntegrityRecord record;
        record.Version = StorageIntegrityRecordVersion;
        record.Method = method;
        record.WindowLog = static_cast<std::uint8_t>(windowLog);
        record.BodyLength = static_cast<std::uint32_t>(bodyLength);
        return record;
    }
    std::vector<std::uint8_t> Frame(int windowLog = 12) const {
        return CompressBody(body, windowLog);
    }
};

ProcessResult ApplyInScratch(const ScratchDirectory& scratch, const PatchDescription& patch,
                             const std::vector<std::uint8_t>& container) {
    PlaceOldTree(patch, scratch / "app");
    WriteFileBytes(scratch / "p.pat", container);
    return RunInDirectory(scratch.Path, {"p.pat", "app"}, "", scratch / "disk");
}

// A compressed container and the plain one of the same patch give the same run, byte for byte,
// and the same tree; a build without zstd refuses the compressed one as the format always did,
// with the tree unchanged.
TEST(CompressedContainer, AppliesAsThePlainOneOrIsRefusedWithoutZstd) {
    const StoredBodyCase stored;
    if (!MENDRIX_TESTED_ZSTD) {
        // Refused before the body is read: any bytes stand for the frame.
        ScratchDirectory scratch;
        const IntegrityRecord record = stored.Record(BodyZstdFrame, 12, stored.body.size());
        ExpectRun(ApplyInScratch(scratch, stored.patch,
                                 SealStoredBody(stored.header, stored.body, record)),
                  1, "",
                  ExpectedBanner() +
                      ProgramLines("Internal compression not supported in this version!\n"));
        ExpectOldTree(stored.patch, scratch / "app");
        return;
    }
    if (!BodyCompressionBuilt) {
        GTEST_SKIP() << "this maker writes no compressed containers";
    }
    ContainerStorage compressed;
    compressed.Body = BodyStorage::Compressed;
    const std::vector<std::uint8_t> frameContainer =
        EndPatch(MakePatchRecords(stored.patch), compressed);
    ASSERT_NE(frameContainer[9] & HeaderFlagCompression, 0);
    ScratchDirectory plainRun;
    const ProcessResult plain = ApplyInScratch(plainRun, stored.patch, stored.plain);
    ExpectPatchedTree(stored.patch, plainRun / "app");
    ScratchDirectory frameRun;
    ExpectRun(ApplyInScratch(frameRun, stored.patch, frameContainer), plain.Status, plain.Out,
              plain.Err);
    ExpectPatchedTree(stored.patch, frameRun / "app");
}

// A compressed body of megabytes, longer than every piece the copy reads, decodes and writes, is
// decompressed whole into the buffered patch: its file comes out as from the plain container. The
// new bytes are letters of a small alphabet in no order: no copy makes them, but they compress.
TEST(CompressedContainer, BodyOfMegabytesAppliesAsThePlainOne) {
    if (!BodyCompressionBuilt || !MENDRIX_TESTED_ZSTD) {
        GTEST_SKIP() << "needs zstd in the maker and in the program under test";
    }
    const std::string old = Pattern(std::size_t{1} << 19, 51);
    std::string added = Pattern(std::size_t{2} << 20, 52);
    for (char& c : added) {
        c = static_cast<char>('a' + (c & 15));
    }
    PatchDescription patch;
    patch.Entries = {PatchedFile("data/big.dat", {old},
                                 old.substr(0, 300000) + added + old.substr(300000),
                                 DosTime(2024, 5, 1, 12, 0, 0))};
    const std::vector<std::uint8_t> plainContainer = MakePatch(patch);
    ContainerStorage compressed;
    compressed.Body = BodyStorage::Compressed;
    const std::vector<std::uint8_t> frameContainer = EndPatch(MakePatchRecords(patch), compressed);
    ASSERT_NE(frameContainer[9] & HeaderFlagCompression, 0);
    ASSERT_GT(plainContainer.size(), std::size_t{3} << 19);
    ASSERT_LT(frameContainer.size(), plainContainer.size() * 3 / 4);
    ScratchDirectory plainRun;
    const ProcessResult plain = ApplyInScratch(plainRun, patch, plainContainer);
    ExpectPatchedTree(patch, plainRun / "app");
    ScratchDirectory frameRun;
    ExpectRun(ApplyInScratch(frameRun, patch, frameContainer), plain.Status, plain.Out, plain.Err);
    ExpectPatchedTree(patch, frameRun / "app");
}

// Bodies on either side of the size that the loading holds in memory in place of the buffered
// patch's file, each with an embedded file that the run extracts from it beside a patched one,
// apply as their plain containers do.
TEST(CompressedContainer, BodiesHeldInMemoryOrInTheirFileApplyAsThePlainOne) {
    if (!BodyCompressionBuilt || !MENDRIX_TESTED_ZSTD) {
        GTEST_SKIP() << "needs zstd in the maker and in the program under test";
    }
    const std::string old = Pattern(std::size_t{1} << 16, 61);
    std::string changed = old;
    changed.replace(1000, 64, Pattern(64, 62));
    const std::string piece = Pattern(std::size_t{1} << 12, 63);
    for (const std::size_t embeddedSize : {std::size_t{1} << 20, std::size_t{9} << 20}) {
        SCOPED_TRACE(embeddedSize);
        std::string embedded;
        while (embedded.size() < embeddedSize) {
            embedded += piece;
            embedded.back() = static_cast<char>(embedded.size() >> 12);
        }
        PatchDescription patch;
        patch.Entries = {PatchedFile("bin/tool.dat", {old}, changed, DosTime(2024, 5, 1, 12, 0, 0)),
                         EmbeddedFile("data/blob.bin", embedded, DosTime(2024, 5, 2, 12, 0, 0))};
        const std::vector<std::uint8_t> plainContainer = MakePatch(patch);
        ContainerStorage compressed;
        compressed.Body = BodyStorage::Compressed;
        const std::vector<std::uint8_t> frameContainer =
            EndPatch(MakePatchRecords(patch), compressed);
        ASSERT_NE(frameContainer[9] & HeaderFlagCompression, 0);
        ScratchDirectory plainRun;
        const ProcessResult plain = ApplyInScratch(plainRun, patch, plainContainer);
        ExpectPatchedTree(patch, plainRun / "app");
        ScratchDirectory frameRun;
        ExpectRun(ApplyInScratch(frameRun, patch, frameContainer), plain.Status, plain.Out,
                  plain.Err);
        ExpectPatchedTree(patch, frameRun / "app");
    }
}

// A sealed container whose record or frame does not hold what it claims is corrupted before
// anything is shown: the record's checksum matches in every case, so the refusal comes from the
// frame's decoding or the record's reading.
TEST(CompressedContainer, FrameOrRecordThatDoesNotHoldIsCorrupted) {
    if (!BodyCompressionBuilt || !MENDRIX_TESTED_ZSTD) {
        GTEST_SKIP() << "needs zstd in the maker and in the program under test";
    }
    const StoredBodyCase c;
    const std::size_t length = c.body.size();
    ASSERT_GT(length, std::size_t{1} << 10);
    const std::vector<std::uint8_t> frame = c.Frame();
    std::vector<std::uint8_t> twoFrames = frame;
    twoFrames.insert(twoFrames.end(), frame.begin(), frame.end());
    const std::vector<std::uint8_t> cutFrame(frame.begin(), frame.end() - 3);
    IntegrityRecord extended = c.Record(BodyZstdFrame, 12, length);
    extended.ExtensionLength = 1;
    PatchHeader flagged = c.header;
    flagged.HeaderFlags |= HeaderFlagCompression;
    const struct {
        const char* name;
        std::vector<std::uint8_t> container;
    } cases[] = {
        {"a frame that gives more than the record's length",
         SealStoredBody(c.header, frame, c.Record(BodyZstdFrame, 12, length - 1))},
        {"a frame that gives less than the record's length",
         SealStoredBody(c.header, frame, c.Record(BodyZstdFrame, 12, length + 1))},
        {"a frame cut short",
         SealStoredBody(c.header, cutFrame, c.Record(BodyZstdFrame, 12, length))},
        {"a second frame after the first",
         SealStoredBody(c.header, twoFrames, c.Record(BodyZstdFrame, 12, length))},
        {"no frame at all", SealStoredBody(c.header, c.body, c.Record(BodyZstdFrame, 12, length))},
        {"a window above the record's",
         SealStoredBody(c.header, frame, c.Record(BodyZstdFrame, 10, length))},
        {"a record's window above what the applier accepts",
         SealStoredBody(c.header, frame, c.Record(BodyZstdFrame, 28, length))},
        {"a record's window below zstd's smallest",
         SealStoredBody(c.header, frame, c.Record(BodyZstdFrame, 9, length))},
        {"an extension area", SealStoredBody(c.header, frame, extended)},
        {"an unknown method", SealStoredBody(c.header, c.body, c.Record(BodyMethod{2}, 0, length))},
        {"a stored body with the compression flag",
         SealStoredBody(flagged, c.body, c.Record(BodyStoredAsIs, 0, length))},
        {"a stored body of another length",
         SealStoredBody(c.header, c.body, c.Record(BodyStoredAsIs, 0, length + 1))},
        {"a stored body with a window",
         SealStoredBody(c.header, c.body, c.Record(BodyStoredAsIs, 12, length))},
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        ScratchDirectory scratch;
        const ProcessResult result = ApplyInScratch(scratch, c.patch, damaged.container);
        ExpectRun(result, 1, "", ExpectedBanner() + ProgramLines("Error, patch is corrupted!\n"));
        ExpectOldTree(c.patch, scratch / "app");
        EXPECT_TRUE(result.TempLeftovers.empty());
    }
    // The unused bytes of a version-2 record are not covered by its checksum: they must be zero.
    std::vector<std::uint8_t> unusedByte =
        SealStoredBody(c.header, frame, c.Record(BodyZstdFrame, 12, length));
    unusedByte[OpaqueBlockOffset + 23] = 1;
    ScratchDirectory scratch;
    ExpectRun(ApplyInScratch(scratch, c.patch, unusedByte), 1, "",
              ExpectedBanner() + ProgramLines("Error, patch is corrupted!\n"));
    // The same container whole applies.
    ScratchDirectory whole;
    EXPECT_EQ(ApplyInScratch(whole, c.patch,
                             SealStoredBody(c.header, frame, c.Record(BodyZstdFrame, 12, length)))
                  .Status,
              0);
}

// A small frame that inflates far past the record's length ends the copy at once, with no more
// than that length written: under a file size limit just above it, a longer write would fail
// with another message.
TEST(CompressedContainer, DecompressionBombEndsAtTheDeclaredLength) {
    if (!BodyCompressionBuilt || !MENDRIX_TESTED_ZSTD || RunsUnderWine()) {
        GTEST_SKIP() << "needs zstd in the maker and a POSIX program under test";
    }
    const StoredBodyCase c;
    constexpr std::size_t Declared = 64 << 10;
    const std::vector<std::uint8_t> zeros(std::size_t{64} << 20, 0);
    const std::vector<std::uint8_t> bomb =
        SealStoredBody(c.header, CompressBody(zeros, 23), c.Record(BodyZstdFrame, 23, Declared));
    ASSERT_LT(bomb.size(), Declared / 4);
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "p.pat", bomb);
    // 256 KiB or 512 KiB, as the shell counts blocks of 512 or 1024 bytes.
    ProcessOptions options;
    options.Program = "/bin/sh";
    options.WorkingDirectory = scratch.Path;
    const ProcessResult result =
        RunProgram({"-c", "ulimit -f 512 && exec \"$0\" p.pat", MENDRIX_BINARY}, options);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Err, ExpectedBanner() + ProgramLines("Error, patch is corrupted!\n"));
    EXPECT_TRUE(result.TempLeftovers.empty());
}

struct InfoCase {
    std::string text;
    // What stands between Opening and KeyPrompt, with the closing line break if there is one.
    std::string shown;
};

class InfoText : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoText, IsShownUpToItsEndMark) {
    PatchRun run;
    ContainerRecords fields = SingleFileRecords(GetParam().text);
    const std::string upToDate = run.dir / "empty";
    WriteFileBytes(upToDate, "");
    WriteFileBytes(run.patch, Bytes(WriteContainer(fields)));
    const ProcessResult result = RunProgram({"-t", run.patch, upToDate});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out,
              ProgramLines("Testmode enabled, no files will be changed.\n\nChecking if the "
                           "patch can be applied to \"" +
                           ShownPath(upToDate) + "\" ...\n\n\nOk. Patch applicable to \"" +
                           ShownPath(upToDate) + "\".\n") +
                  SuccessfulMessage);
    EXPECT_EQ(result.Err, ExpectedBanner() + ProgramLines(Opening + GetParam().shown + KeyPrompt));
    EXPECT_TRUE(result.TempLeftovers.empty());
}

// A zero byte is shown as a line break. The pair #% ends the text and also drops the line break
// that otherwise follows it: "ab#%cd" gives "ab", while "ab#" gives "ab#" and a line break, since
// # alone is no mark. The 1000 characters of the last case are the longest text accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoText,
    testing::Values(InfoCase{std::string("ab\0c", 4), "ab\nc\n"}, InfoCase{"ab#%cd", "ab"},
                    InfoCase{"ab#", "ab#\n"}, InfoCase{"", "\n"}, InfoCase{"#%", ""},
                    InfoCase{"%#%", "%"},
                    InfoCase{std::string(1000, 'x'), std::string(1000, 'x') + "\n"}));

TEST(PatchLoading, InfoTextLongerThanItsBufferIsCorrupted) {
    PatchRun run;
    // One character more than the longest case of InfoText, so the two tests together fix the
    // limit at exactly 1000.
    ContainerRecords fields = SingleFileRecords(std::string(1001, 'x'));
    ExpectFatal(RunOn(run, Bytes(WriteContainer(fields))), "Error, patch is corrupted!");
}

TEST(PatchLoading, UnsafeBackupNameOfDirectoryPatchIsCorrupted) {
    PatchRun run;
    for (const std::string name : {"", ".", "./", ".\\", "..", "a\\..\\..", "\\abs", "C:x"}) {
        ContainerRecords fields = SingleFileRecords();
        fields.Header.PatchMode = DirectoryPatchMode;
        fields.BackupDirName = name;
        ContainerWriter out;
        WriteContainerStart(out, fields);
        WriteU8(out, EndOfEntries);
        WritePatchTrailer(out);
        ExpectFatal(RunOn(run, Bytes(out.Bytes)), "Error, patch is corrupted!");
    }
}

// An extension area that does not hold is a damaged patch, refused before anything is shown and
// with the tree unchanged: one the file cannot hold, one whose bytes the record's checksum does not
// cover as they are, and well-sealed areas that are no manifest. A sealed manifest passes.
TEST(ExtensionArea, AreaThatDoesNotHoldIsCorrupted) {
    const PatchDescription patch = SmallDirectoryPatch();
    const std::vector<std::uint8_t> container = WriteContainer(MakePatchRecords(patch));
    ReleaseManifest manifest;
    manifest.Files = {{"a.txt", 1, 2, false}, {"b.txt", 3, 4, true}};
    const std::string area = EncodeReleaseManifest(manifest);
    const auto length = static_cast<std::uint32_t>(area.size());
    std::string otherLayout = area;
    otherLayout[8] = ManifestLayoutVersion + 1;
    ReleaseManifest unsorted = manifest;
    std::swap(unsorted.Files[0], unsorted.Files[1]);
    std::vector<std::uint8_t> changedByte = SealWithExtensionArea(container, area, length);
    changedByte[3] ^= 1;
    const struct {
        const char* name;
        std::vector<std::uint8_t> patch;
    } cases[] = {
        {"an area longer than what lies in front of the header",
         SealWithExtensionArea(container, area, length + 1)},
        {"an area in a file that holds only the container",
         SealWithExtensionArea(container, "", length)},
        {"an area above the applier's bound",
         SealWithExtensionArea(container, area, LargestManifestLength + 1)},
        {"a changed byte of the area", changedByte},
        {"an area of another layout", SealWithExtensionArea(container, otherLayout, length)},
        {"a manifest with a byte after it",
         SealWithExtensionArea(container, area + '\0', length + 1)},
        {"a manifest whose files are not sorted",
         SealWithExtensionArea(container, EncodeReleaseManifest(unsorted), length)},
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        ScratchDirectory scratch;
        const ProcessResult result = ApplyInScratch(scratch, patch, damaged.patch);
        ExpectRun(result, 1, "", ExpectedBanner() + ProgramLines("Error, patch is corrupted!\n"));
        ExpectOldTree(patch, scratch / "app");
        EXPECT_TRUE(result.TempLeftovers.empty());
    }
    ScratchDirectory scratch;
    PlaceOldTree(patch, scratch / "app");
    WriteFileBytes(scratch / "p.pat", SealWithExtensionArea(container, area, length));
    EXPECT_EQ(RunInDirectory(scratch.Path, {"-t", "p.pat", "app"}, "", scratch / "disk").Status, 0);
}

}  // namespace
