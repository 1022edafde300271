// The patch maker's command as a process: wrong command lines are refused with a message and
// status 1 before anything is written, and the patch reaches its name only when it is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

ProcessResult RunMaker(const std::vector<std::string>& arguments, const std::string& directory) {
    ProcessOptions options;
    options.program = MENDRIX_MAKE_BINARY;
    options.workingDirectory = directory;
    return RunProgram(arguments, options);
}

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

TEST(MakerCommand, RefusesWrongPathsWithAMessageAndWritesNothing) {
    const RefusedCase cases[] = {
        {"directories with --single",
         {"--single", "-o", "x.pat", "new", "old"},
         "\"new\" is a directory; --single takes files."},
        {"an old directory with --single",
         {"--single", "-o", "x.pat", "new.bin", "old"},
         "\"old\" is a directory; --single takes files."},
        {"files without --single",
         {"-o", "x.pat", "new.bin", "old.bin"},
         "\"new.bin\" is a file; give directories, or --single with files."},
        {"an old file among old directories",
         {"-o", "x.pat", "new", "old", "old.bin"},
         "\"old.bin\" is a file; give directories, or --single with files."},
        {"a missing new directory", {"-o", "x.pat", "none", "old"}, "\"none\" does not exist."},
        {"a missing old file",
         {"--single", "-o", "x.pat", "new.bin", "none"},
         "\"none\" does not exist."},
        {"a device as input",
         {"--single", "-o", "x.pat", "new.bin", "/dev/null"},
         "\"/dev/null\" is neither a file nor a directory."},
        {"an output that is a directory",
         {"-o", "old", "new", "old"},
         "\"old\" is a directory; -o takes the patch file to write."},
        {"an output in a missing directory",
         {"-o", "none/x.pat", "new", "old"},
         "the directory of \"none/x.pat\" does not exist."},
        // Renaming over a link would replace the link, not the file it names.
        {"an output that is a link",
         {"-o", "link.pat", "new", "old"},
         "\"link.pat\" exists and is no regular file; it is left alone.",
         [](const std::string& scratch) { symlink("old.bin", (scratch + "/link.pat").c_str()); }},
        {"an output over the new file",
         {"--single", "-o", "new.bin", "new.bin", "old.bin"},
         "-o \"new.bin\" would write over the input \"new.bin\"."},
        {"an output inside the new tree",
         {"-o", "new/sub/../x.pat", "new", "old"},
         "-o \"new/sub/../x.pat\" lies inside the input \"new\"."},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        PlaceInputs(scratch.path);
        if (c.prepare != nullptr) {
            c.prepare(scratch.path);
        }
        const TreeSnapshot before = SnapshotTree(scratch.path);
        const ProcessResult result = RunMaker(c.arguments, scratch.path);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "mendrix-make: " + c.message + "\n");
        ExpectTree(before, scratch.path);
    }
}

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
        PlaceInputs(scratch.path);
        c.prepare(scratch.path);
        const ProcessResult result = RunMaker(c.arguments, scratch.path);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "mendrix-make: " + c.message + "\n");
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
    options.program = "/bin/sh";
    options.workingDirectory = directory;
    return RunProgram(shellArguments, options);
}

// A failed write leaves no partial file, and an earlier patch of the name as it was.
TEST(MakerCommand, FailedWriteLeavesNoPartialFileAndKeepsTheEarlierPatch) {
    for (const bool earlierPatch : {false, true}) {
        SCOPED_TRACE(earlierPatch ? "earlier patch" : "no earlier patch");
        ScratchDirectory scratch;
        PlaceInputs(scratch.path);
        WriteFileBytes(scratch / "new/big.dat", Pattern(64 * 1024, 3));
        if (earlierPatch) {
            WriteFileBytes(scratch / "out.pat", "the patch of an earlier run");
        }
        const TreeSnapshot before = SnapshotTree(scratch.path);
        const ProcessResult result =
            RunMakerWithFileSizeLimit({"-o", "out.pat", "new", "old"}, scratch.path);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "mendrix-make: cannot write \"out.pat\": File too large.\n");
        ExpectTree(before, scratch.path);
    }
}

TEST(MakerCommand, CompletePatchReplacesAnEarlierOneAndNothingElseIsLeft) {
    ScratchDirectory scratch;
    PlaceInputs(scratch.path);
    WriteFileBytes(scratch / "out.pat", "the patch of an earlier run");
    const std::vector<std::string> inputs = ListTree(scratch.path);
    const ProcessResult result = RunMaker({"-o", "out.pat", "new", "old"}, scratch.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ListTree(scratch.path), inputs);
    const std::string patch = ReadFileBytes(scratch / "out.pat");
    EXPECT_EQ(result.out, "embedded sub/a.txt\nWrote \"out.pat\", " + std::to_string(patch.size()) +
                              " bytes.\n");
}

}  // namespace

TEST(MakerCommand, AnswersHelpAndVersion) {
    ScratchDirectory scratch;
    for (const char* option : {"-h", "--help"}) {
        const ProcessResult result = RunMaker({option}, scratch.path);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(
            result.out.starts_with("Usage: mendrix-make [options] -o PATCH NEWDIR OLDDIR...\n"))
            << result.out;
        EXPECT_NE(result.out.find("  --version "), std::string::npos);
    }
    const ProcessResult version = RunMaker({"-o", "x.pat", "--version"}, scratch.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with(std::string("mendrix-make ") + MENDRIX_VERSION +
                                        "\nBanner notice: "))
        << version.out;
    EXPECT_NE(version.out.find("\nPlatform: Linux ("), std::string::npos);
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(ListTree(scratch.path).empty());
}
