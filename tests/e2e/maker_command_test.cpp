// The patch maker's command as a process: unreadable inputs are refused with a message and status
// 1, a failed write leaves no partial file, and a self-applying patch applies itself. The refusals
// of wrong paths, a complete patch's report, the help and the version are command-line cases in
// tests/cli.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

// Below the scratch directory: two trees of one version each, and two single files.
void PlaceInputs(const std::string& scratch) {
    MakeDirectories(scratch + "/new/sub");
    MakeDirectories(scratch + "/old");
    WriteFileBytes(scratch + "/new/sub/a.txt", "new contents of a");
    WriteFileBytes(scratch + "/old/a.txt", "old contents");
    WriteFileBytes(scratch + "/new.bin", Pattern(5000, 1));
    WriteFileBytes(scratch + "/old.bin", Pattern(5000, 2));
}

struct RefusedCase {
    const char* what;
    std::vector<std::string> arguments;  // run in the scratch directory
    std::string message;                 // after "mendrix-make: ", before the line break
    void (*prepare)(const std::string& scratch) = nullptr;
};

TEST(MakerCommand, RefusesUnreadableInputs) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser reads every file";
    }
    const RefusedCase cases[] = {
        {"a file of the new tree",
         {"-o", "x.pat", "new", "old"},
         "cannot read \"new/sub/a.txt\": Permission denied.",
         [](const std::string& scratch) { chmod((scratch + "/new/sub/a.txt").c_str(), 0); }},
        {"an old tree",
         {"-o", "x.pat", "new", "old"},
         "cannot list \"old\": Permission denied.",
         [](const std::string& scratch) { chmod((scratch + "/old").c_str(), 0); }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        PlaceInputs(scratch.Path);
        c.prepare(scratch.Path);
        const ProcessResult result = RunMaker(c.arguments, scratch.Path);
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Err, "mendrix-make: " + c.message + "\n");
        EXPECT_FALSE(PathExists(scratch / "x.pat"));
        chmod((scratch / "old").c_str(), 0700);
    }
}

// A file size limit below the patch's size makes its write fail halfway. The shell sets the limit
// and then becomes the maker.
ProcessResult RunMakerWithFileSizeLimit(const std::vector<std::string>& arguments,
                                        const std::string& directory) {
    std::string command = "ulimit -f 16 && exec \"$0\"";
    for (std::size_t k = 1; k <= arguments.size(); ++k) {
        command += " \"$" + std::to_string(k) + "\"";
    }
    std::vector<std::string> shellArguments = {"-c", command, MENDRIX_MAKE_BINARY};
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.Program = "/bin/sh";
    options.WorkingDirectory = directory;
    return RunProgram(shellArguments, options);
}

// A failed write leaves no partial file, and an earlier patch of the name as it was.
TEST(MakerCommand, FailedWriteLeavesNoPartialFileAndKeepsTheEarlierPatch) {
    for (const bool earlierPatch : {false, true}) {
        SCOPED_TRACE(earlierPatch ? "earlier patch" : "no earlier patch");
        ScratchDirectory scratch;
        PlaceInputs(scratch.Path);
        WriteFileBytes(scratch / "new/big.dat", Pattern(64 * 1024, 3));
        if (earlierPatch) {
            WriteFileBytes(scratch / "out.pat", "the patch of an earlier run");
        }
        const TreeSnapshot before = SnapshotTree(scratch.Path);
        const ProcessResult result =
            RunMakerWithFileSizeLimit({"-o", "out.pat", "new", "old"}, scratch.Path);
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Err, "mendrix-make: cannot write \"out.pat\": File too large.\n");
        ExpectTree(before, scratch.Path);
    }
}

// With --self-applying the output is the applier with the patch appended, executable, and it
// applies itself where it is started.
TEST(MakerCommand, WritesASelfApplyingPatch) {
    ScratchDirectory scratch;
    PlaceInputs(scratch.Path);
    WriteFileBytes(scratch / "new/a.txt", "the new a");
    const ProcessResult made =
        RunMaker({"--self-applying", MENDRIX_BINARY, "-o", "up.exe", "new", "old"}, scratch.Path);
    ASSERT_EQ(made.Status, 0) << made.Err;
    const std::string program = ReadFileBytes(scratch / "up.exe");
    const std::string applier = ReadFileBytes(MENDRIX_BINARY);
    const std::size_t patchSize = program.size() - applier.size();
    EXPECT_EQ(program.substr(0, applier.size()), applier);
    EXPECT_NE(made.Out.find("Wrote \"up.exe\", " + std::to_string(program.size()) +
                            " bytes, the applier and a patch of " + std::to_string(patchSize) +
                            " bytes ("),
              std::string::npos)
        << made.Out;
    struct stat status {};
    ASSERT_EQ(stat((scratch / "up.exe").c_str(), &status), 0);
    EXPECT_NE(status.st_mode & S_IXUSR, 0u);

    ProcessOptions options;
    options.Program = scratch / "up.exe";
    options.WorkingDirectory = scratch / "old";
    options.StandardInput = "y";
    const ProcessResult applied = RunProgram({}, options);
    EXPECT_EQ(applied.Status, 0) << applied.Err;
    EXPECT_EQ(ReadFileBytes(scratch / "old/a.txt"), "the new a");
    EXPECT_EQ(ReadFileBytes(scratch / "old/sub/a.txt"), "new contents of a");
}

}  // namespace
