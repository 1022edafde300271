// The program as a process opening patches that are written record by record: validation
// messages and the info text. A missing or unreadable patch file and self-applying patches are
// command-line cases in tests/cli.
#include <algorithm>

#include <gtest/gtest.h>

#include "maker/patch_maker.h"
#include "support/containers.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

const std::string Opening = "Decoding & integrity checking...\n\n";
const std::string KeyPrompt = "Please press any key... Ok.\n\n";

struct PatchRun {
    ScratchDirectory dir;
    std::string patch = dir / "update.pat";
};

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
    tooLong[tooLong.size() - 8] = '\x7F';
    ExpectFatal(RunOn(run, tooLong), unreadable);

    // A length too small to hold the header.
    std::string tooShort = Bytes(WriteContainer(SingleFileRecords()));
    tooShort.replace(tooShort.size() - 8, 4, std::string("\x10\0\0\0", 4));
    ExpectFatal(RunOn(run, tooShort), unreadable);
}

TEST(PatchLoading, RefusesWrongMagicAtEitherEnd) {
    PatchRun run;
    const std::string noPatch = "\nError, \"" + ShownPath(run.patch) + "\" is no patchfile.";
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
    fields.Header.FormatVersion = 191;
    ExpectFatal(RunOn(run, Bytes(WriteContainer(fields))),
                "Internal compression not supported in this version!");
}

// HeaderFlags bit 0 is refused whatever else the container holds: a sealed integrity record, a
// record whose free bytes are not zero, or no record at all. Nothing of the tree changes.
TEST(PatchLoading, CompressionIsRefusedWhateverTheContainerHolds) {
    ContainerRecords records = MakePatchRecords(SmallDirectoryPatch());
    records.Header.HeaderFlags |= HeaderFlagCompression;
    const std::vector<std::uint8_t> sealed = EndPatch(records);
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

struct InfoCase {
    std::string text;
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

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoText,
    testing::Values(InfoCase{std::string("ab\0c", 4), "ab\nc\n"}, InfoCase{"ab#%cd", "ab"},
                    InfoCase{"ab#", "ab#\n"}, InfoCase{"", "\n"}, InfoCase{"#%", ""},
                    InfoCase{"%#%", "%"},
                    InfoCase{std::string(1000, 'x'), std::string(1000, 'x') + "\n"}));

TEST(PatchLoading, InfoTextLongerThanItsBufferIsCorrupted) {
    PatchRun run;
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

}  // namespace
