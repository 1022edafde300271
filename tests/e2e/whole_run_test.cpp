// The program as a process over a whole run: where the old files are taken from, the check pass,
// test mode and the apply pass, with the files each run leaves behind.
#include <gtest/gtest.h>

#include "support/patch_fixture.h"
#include "support/run_fixture.h"

namespace {

struct AppliedCase {
    const char* what;
    const char* workingDirectory;
    std::vector<std::string> arguments;
    bool selfApplying;
    std::string input;
    std::string place;        // shown by the check's opening line
    std::string beforeApply;  // what the run writes between that line and the apply pass
};

// Every way of reaching the one old tree at @/app ends with the same apply pass there.
TEST(WholeRun, AppliesDirectoryPatchWhereverThePathsLeadToTheTree) {
    const std::string checked = SmallDirectoryCheckLines;
    const std::string offeredHere = ShownPath("./") + OfferQuestion("current directory") +
                                    ProgramLines("y\n") + ExpectedErasure(2);
    const AppliedCase cases[] = {
        {"oldpath the directory", "@", {"@/update.pat", "@/app"}, false, "", "@/app", checked},
        // A file in the tree is cut to its directory, the separator kept.
        {"oldpath a file in the tree",
         "@",
         {"@/update.pat", "@/app/readme.txt"},
         false,
         "",
         "@/app/",
         checked},
        {"oldpath a bare file name",
         "@/app",
         {"@/update.pat", "readme.txt"},
         false,
         "",
         "current directory",
         checked},
        // The quiet check at the given place stands in for the verbose one.
        {"-auto and a passing check",
         "@",
         {"-auto", "@/update.pat", "@/app"},
         false,
         "",
         "@/app",
         ""},
        // With no paths the search starts at once and offers the current directory.
        {"-auto and no paths",
         "@/app",
         {"-auto", "@/update.pat"},
         false,
         "y\n",
         "current directory",
         offeredHere},
        {"self-applying, no arguments", "@/app", {}, true, "y", "current directory", offeredHere},
    };
    const PatchDescription fields = SmallDirectoryPatch();
    for (const AppliedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        PlaceOldTree(fields, scratch / "app");
        std::string program;
        if (c.selfApplying) {
            program = MakeSelfApplyingCopy(fields, scratch / "update.exe");
        } else {
            WriteRunPatch(fields, scratch / "update.pat");
        }
        const ProcessResult result = RunInDirectory(WithScratchPath(scratch, c.workingDirectory),
                                                    WithScratchPath(scratch, c.arguments), c.input,
                                                    scratch / "disk", program);
        ExpectRun(result, 0,
                  CheckingMessage(WithScratchPath(scratch, c.place)) + c.beforeApply +
                      ApplyingMessage + SmallDirectoryApplyLines + SuccessfulMessage,
                  ExpectedOpening("Small tool update"));
        ExpectPatchedTree(fields, scratch / "app");
    }
}

TEST(WholeRun, TestModeReportsTheTreeApplicableAndChangesNothing) {
    const PatchDescription fields = SmallDirectoryPatch();
    ScratchDirectory scratch;
    PlaceOldTree(fields, scratch / "app");
    WriteRunPatch(fields, scratch / "update.pat");
    const TreeSnapshot before = SnapshotTree(scratch.path);
    const ProcessResult result = RunInDirectory(
        scratch.path, {"-t", scratch / "update.pat", scratch / "app"}, "", scratch / "disk");
    ExpectRun(result, 0,
              ProgramLines("Testmode enabled, no files will be changed.\n\n") +
                  CheckingMessage(scratch / "app") + SmallDirectoryCheckLines +
                  ApplicableMessage(scratch / "app") + SuccessfulMessage,
              ExpectedOpening("Small tool update"));
    ExpectTree(before, scratch.path);
}

struct RefusedCase {
    const char* what;
    bool directory;
    void (*prepare)(const PatchDescription& fields, const std::string& scratch);
    std::vector<std::string> arguments;
    std::string checkLines;  // after the check's opening line
    std::string place;       // named by the final error
};

const std::string RequiredMissing = ProgramLines(
    "(no matching source)\nError, cannot create new file, but patched software won't "
    "work without it.\n");

// A verbose check that fails ends the run with the place it checked, before anything is changed.
TEST(WholeRun, FailedVerboseCheckEndsWithNotApplicable) {
    const RefusedCase cases[] = {
        // A single-file check writes no line of its own.
        {"existing single file of another version",
         false,
         [](const PatchDescription&, const std::string& scratch) {
             WriteFileBytes(scratch + "/old.bin", "not any known version");
         },
         {"@/update.pat", "@/old.bin"},
         "",
         "@/old.bin"},
        // With a newpath of its own the file path is not cut: its entries are looked for below it.
        {"file given as oldpath with another newpath",
         true,
         [](const PatchDescription& fields, const std::string& scratch) {
             PlaceOldTree(fields, scratch + "/app");
         },
         {"@/update.pat", "@/app/readme.txt", "@/app"},
         "Checking patchinfo for file \"readme.txt\": " + RequiredMissing,
         "@/app/readme.txt"},
        // The walk stops at the first required file it cannot produce.
        {"tree with a changed file",
         true,
         [](const PatchDescription& fields, const std::string& scratch) {
             PlaceOldTree(fields, scratch + "/app");
             WriteFileBytes(scratch + "/app/bin/tool.dat", "changed by hand");
         },
         {"@/update.pat", "@/app"},
         ProgramLines("Checking patchinfo for file \"readme.txt\": (ok)\n"
                      "Checking patchinfo for file \"") +
             ShownPath("bin/tool.dat") + "\": " + RequiredMissing,
         "@/app"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PatchDescription fields =
            c.directory ? SmallDirectoryPatch() : SmallSingleFilePatch();
        ScratchDirectory scratch;
        c.prepare(fields, scratch.path);
        WriteRunPatch(fields, scratch / "update.pat");
        const TreeSnapshot before = SnapshotTree(scratch.path);
        const ProcessResult result = RunInDirectory(
            scratch.path, WithScratchPath(scratch, c.arguments), "", scratch / "disk");
        ExpectRun(result, 1, CheckingMessage(WithScratchPath(scratch, c.place)) + c.checkLines,
                  ExpectedOpening(c.directory ? "Small tool update" : "Single file update") +
                      NotApplicableMessage(WithScratchPath(scratch, c.place)) + ProgramLineBreak());
        ExpectTree(before, scratch.path);
    }
}

// The single-file patch replaces its file in place, without a backup, from either old version.
TEST(WholeRun, AppliesSingleFilePatchFromEitherVersion) {
    const PatchDescription fields = SmallSingleFilePatch();
    for (std::size_t version : {0u, 1u}) {
        SCOPED_TRACE(version);
        ScratchDirectory scratch;
        MakeDirectories(scratch / "app");
        WriteFileBytes(scratch / "app/tool.bin", fields.Entries[0].Versions[version].Bytes);
        WriteRunPatch(fields, scratch / "update.pat");
        const ProcessResult result = RunInDirectory(
            scratch / "app", {scratch / "update.pat", "./tool.bin"}, "", scratch / "disk");
        ExpectRun(result, 0,
                  CheckingMessage("tool.bin") + ApplyingMessage +
                      ProgramLines("Patching file \"tool.bin\": (ok)\n") + SuccessfulMessage,
                  ExpectedOpening("Single file update"));
        EXPECT_EQ(ListTree(scratch / "app"), std::vector<std::string>{"tool.bin"});
        ExpectFileHolds(scratch / "app/tool.bin", fields.Entries[0].NewBytes);
        EXPECT_EQ(ModificationTime(scratch / "app/tool.bin"),
                  UtcSecondsOf(fields.Entries[0].Timestamp));
    }
}

// Time stamps are local times: five hours behind UTC (a zone without summer time), a file's time
// is its stamp read as UTC plus five hours, both for patched and for embedded files.
TEST(WholeRun, TimeStampsAreLocalTimes) {
    const PatchDescription fields = SmallDirectoryPatch();
    ScratchDirectory scratch;
    PlaceOldTree(fields, scratch / "app");
    WriteRunPatch(fields, scratch / "update.pat");
    ProcessOptions options;
    options.environment = {{"TZ", "EST5"}, {"MENDRIX_SEARCH_ROOTS", scratch / "disk"}};
    const ProcessResult result = RunProgram({scratch / "update.pat", scratch / "app"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const PatchEntry& file : fields.Entries) {
        EXPECT_EQ(ModificationTime(scratch / "app/" + TreeName(file)),
                  UtcSecondsOf(file.Timestamp) + 5 * 3600)
            << TreeName(file);
    }
}

// Twenty old versions are as many as an entry holds: the maker writes them and the applier walks
// the whole chain from the oldest.
TEST(WholeRun, AnEntryOfTwentyVersionsAppliesFromTheOldest) {
    std::vector<std::string> versions;
    std::string bytes = Pattern(4000, 50);
    for (int k = 0; k < 20; ++k) {
        versions.push_back(bytes);
        bytes.insert(static_cast<std::size_t>(100 * k), "release " + std::to_string(k + 1));
    }
    PatchDescription fields;
    fields.Entries = {PatchedFile("a.dat", versions, bytes, 0x26E1A605)};
    ScratchDirectory scratch;
    PlaceOldTree(fields, scratch / "app");
    WriteRunPatch(fields, scratch / "update.pat");
    const ProcessResult result =
        RunInDirectory(scratch.path, {"update.pat", "app"}, "", scratch / "disk");
    EXPECT_EQ(result.status, 0) << result.err;
    ExpectPatchedTree(fields, scratch / "app");
}

}  // namespace
