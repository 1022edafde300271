// Runs that meet a second run, a closed output, a signal or a full disk: every installed file is
// the whole old version (in place or in the backup directory) or the whole new one, the user's
// originals survive in the backup directory, and nothing of the run stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/run_fixture.h"

namespace {

constexpr std::uint32_t Stamp = 0x26E1A605;

PatchEntry Patched(const std::string& name, const std::string& old) {
    return PatchedFile(name, {old},
                       old.substr(0, old.size() / 2) + "changed" + old.substr(old.size() / 2 + 9),
                       Stamp);
}

PatchDescription PatchOf(std::vector<PatchEntry> files) {
    PatchDescription fields;
    fields.Entries = std::move(files);
    return fields;
}

// The old tree at @/app and the patch at @/p.pat.
void PlacePatch(const PatchDescription& fields, const ScratchDirectory& scratch) {
    PlaceOldTree(fields, scratch / "app");
    WriteRunPatch(fields, scratch / "p.pat");
}

// A patched file, and an embedded one that replaces an installed file: the backups of both are
// the only copies of the user's originals.
TEST(Rerun, SecondRunKeepsTheOriginalsInTheBackupDirectory) {
    const std::string oldManual = "the old manual";
    const PatchEntry manual = EmbeddedFile("docs/manual.txt", "the new manual", Stamp);
    const PatchDescription fields = PatchOf({Patched("a.txt", Pattern(3000, 1)), manual});
    ScratchDirectory scratch;
    PlaceOldTree(fields, scratch / "app");
    MakeDirectories(scratch / "app/docs");
    WriteFileBytes(scratch / "app/docs/manual.txt", oldManual);
    WriteRunPatch(fields, scratch / "p.pat");

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const ProcessResult result = RunProgram({scratch / "p.pat", scratch / "app"});
        EXPECT_EQ(result.Status, 0) << result.Err;
        EXPECT_TRUE(result.TempLeftovers.empty());
        EXPECT_EQ(ListTree(scratch / "app"),
                  (std::vector<std::string>{"Backup/", "Backup/a.txt", "Backup/docs/",
                                            "Backup/docs/manual.txt", "a.txt", "docs/",
                                            "docs/manual.txt"}));
        EXPECT_EQ(ReadFileBytes(scratch / "app/a.txt"), fields.Entries[0].NewBytes);
        EXPECT_EQ(ReadFileBytes(scratch / "app/docs/manual.txt"), "the new manual");
        EXPECT_EQ(ReadFileBytes(scratch / "app/Backup/a.txt"), fields.Entries[0].Versions[0].Bytes);
        EXPECT_EQ(ReadFileBytes(scratch / "app/Backup/docs/manual.txt"), oldManual);
        if (run > 1) {
            EXPECT_NE(result.Out.find("\"a.txt\": (ok, already updated)"), std::string::npos);
        }
    }
}

// A file at an embedded file's place that merely starts with its contents is the user's, not the
// new file: it is replaced and kept. Each later user file there is kept beside the backup under
// the next free number, and the backups of earlier runs stay as they are.
TEST(Rerun, EveryUserFileAtAnEmbeddedPlaceIsKept) {
    const PatchDescription fields = PatchOf({EmbeddedFile("new.txt", "hello", Stamp)});
    ScratchDirectory scratch;
    MakeDirectories(scratch / "app");
    WriteRunPatch(fields, scratch / "p.pat");
    const std::string userFiles[] = {"hello world", "second user file", "third user file"};
    std::vector<std::string> names = {"Backup/", "Backup/new.txt"};
    for (std::size_t run = 0; run < std::size(userFiles); ++run) {
        SCOPED_TRACE(run);
        WriteFileBytes(scratch / "app/new.txt", userFiles[run]);
        const ProcessResult result = RunProgram({scratch / "p.pat", scratch / "app"});
        EXPECT_EQ(result.Status, 0) << result.Err;
        EXPECT_EQ(ReadFileBytes(scratch / "app/new.txt"), "hello");
        EXPECT_EQ(ReadFileBytes(scratch / "app/Backup/new.txt"), userFiles[0]);
        for (std::size_t kept = 1; kept <= run; ++kept) {
            EXPECT_EQ(ReadFileBytes(scratch / ("app/Backup/new.txt." + std::to_string(kept))),
                      userFiles[kept]);
        }
        if (run > 0) {
            names.push_back("Backup/new.txt." + std::to_string(run));
        }
        std::vector<std::string> expected = names;
        expected.push_back("new.txt");
        EXPECT_EQ(ListTree(scratch / "app"), expected);
    }
}

// While another run holds the target, a run that would change it ends at once and changes
// nothing; a test run still checks.
TEST(Rerun, SecondRunOnALockedTreeChangesNothing) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "the Windows build holds a named mutex of the directory, not a lock on it";
    }
    const PatchDescription fields = PatchOf({Patched("a.txt", Pattern(3000, 1))});
    ScratchDirectory scratch;
    PlacePatch(fields, scratch);
    const int held = open((scratch / "app").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const TreeSnapshot before = SnapshotTree(scratch / "app");

    const ProcessResult locked = RunProgram({scratch / "p.pat", scratch / "app"});
    EXPECT_EQ(locked.Status, 1);
    EXPECT_NE(locked.Err.find("Error, another run of Mendrix is changing \"" + scratch / "app" +
                              "\". Wait until it has ended, then apply the patch again.\n"),
              std::string::npos)
        << locked.Err;
    EXPECT_EQ(locked.Out.find("Tests Ok"), std::string::npos);
    EXPECT_TRUE(locked.TempLeftovers.empty());
    ExpectTree(before, scratch / "app");
    EXPECT_EQ(RunProgram({"-t", scratch / "p.pat", scratch / "app"}).Status, 0);
    close(held);
}

// Runs the program through bash, so that the test can close its output or limit its file size;
// with a prefix such as "unshare -m", bash runs under that command.
ProcessResult RunThroughShell(const std::string& script, const std::vector<std::string>& args,
                              const std::string& prefix = "") {
    std::vector<std::string> arguments = {"-c", script};
    if (RunsUnderWine()) {
        arguments.push_back(WineLoaderFor(MENDRIX_BINARY));
    }
    arguments.push_back(MENDRIX_BINARY);
    for (const std::string& arg : args) {
        arguments.push_back(RunsUnderWine() ? ShownPath(arg) : arg);
    }
    ProcessOptions options;
    options.Program = "/bin/bash";
    if (!prefix.empty()) {
        arguments.insert(arguments.begin(), {"-c", prefix + " /bin/bash \"$@\"", "bash"});
    }
    return RunProgram(arguments, options);
}

// A reader that goes away takes the output with it, not the run: the program's writes to the
// closed pipe fail, and it goes on to the end.
TEST(Rerun, ClosedOutputDoesNotStopTheRun) {
    std::vector<PatchEntry> files;
    for (unsigned i = 0; i < 200; ++i) {
        files.push_back(Patched("file" + std::to_string(i) + ".dat", Pattern(600, i)));
    }
    const PatchDescription fields = PatchOf(files);
    ScratchDirectory scratch;
    PlacePatch(fields, scratch);

    const ProcessResult result =
        RunThroughShell("\"$0\" \"$@\" 2>/dev/null | true; echo \"${PIPESTATUS[0]}\"",
                        {scratch / "p.pat", scratch / "app"});
    EXPECT_EQ(result.Out, "0\n");
    EXPECT_TRUE(result.TempLeftovers.empty());
    ExpectPatchedTree(fields, scratch / "app");
}

// A write beyond the file size limit ends the run as a failed write, the old file in place, nothing
// left behind.
TEST(Rerun, FileSizeLimitIsAFailedWrite) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "a file size limit is no Windows notion: Wine dies of SIGXFSZ";
    }
    const std::string old = Pattern(400 << 10, 7);
    const PatchDescription fields = PatchOf({Patched("big.dat", old)});
    ScratchDirectory scratch;
    PlacePatch(fields, scratch);
    const TreeSnapshot before = SnapshotTree(scratch / "app");

    const ProcessResult result =
        RunThroughShell("ulimit -f 200; exec \"$0\" \"$@\"", {scratch / "p.pat", scratch / "app"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Err.find("Error, writing patched file failed!"), std::string::npos)
        << result.Err;
    EXPECT_TRUE(result.TempLeftovers.empty());
    ExpectTree(before, scratch / "app");
}

// A disk that cannot take the largest new file ends the run as a failed write before the apply pass
// changes anything. The target lies on a small file system of its own, mounted in a mount namespace
// of the run (where the machine allows one).
TEST(Rerun, TooLittleFreeSpaceEndsTheRunBeforeTheApplyPass) {
    if (std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no mount namespaces here";
    }
    if (RunsUnderWine()) {
        GTEST_SKIP() << "the small file system is mounted in a namespace Wine's server is not in";
    }
    const std::string old = Pattern(300 << 10, 5);
    const PatchEntry big = PatchedFile("big.dat", {old}, old + Pattern(900 << 10, 6), Stamp);
    const PatchDescription fields = PatchOf({big});
    ScratchDirectory scratch;
    PlacePatch(fields, scratch);
    MakeDirectories(scratch / "small");
    const ProcessResult result = RunThroughShell(
        "set -e; mount -t tmpfs -o size=1m tmpfs \"$2\"; cp \"$3/big.dat\" \"$2/\"; "
        "set +e; \"$0\" \"$1\" \"$2\"; echo \"status $?\"; ls -A \"$2\"; cmp -s \"$2/big.dat\" "
        "\"$3/big.dat\" && echo unchanged",
        {scratch / "p.pat", scratch / "small", scratch / "app"}, "unshare -m");
    EXPECT_NE(result.Err.find("Error, writing patched file failed!"), std::string::npos)
        << result.Err;
    EXPECT_EQ(result.Out.find("Tests Ok"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("status 1\nbig.dat\nunchanged\n"), std::string::npos) << result.Out;
    EXPECT_TRUE(result.TempLeftovers.empty());
}

// The check pass keeps a verified result for the apply pass only where the work directory's file
// system keeps ample room beside it: a temporary directory on a small file system still takes every
// entry's decoding in turn, none of them kept.
TEST(Rerun, SmallTemporaryDirectoryKeepsNoResults) {
    if (std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no mount namespaces here";
    }
    if (RunsUnderWine()) {
        GTEST_SKIP() << "the small file system is mounted in a namespace Wine's server is not in";
    }
    const PatchDescription fields =
        PatchOf({Patched("one.dat", Pattern(1 << 20, 1)), Patched("two.dat", Pattern(2 << 20, 2))});
    ScratchDirectory scratch;
    PlacePatch(fields, scratch);
    MakeDirectories(scratch / "small");
    const ProcessResult result = RunThroughShell(
        "set -e; mount -t tmpfs -o size=3m tmpfs \"$2\"; set +e; TMPDIR=\"$2\" \"$0\" \"$1\" "
        "\"$3\"; echo \"status $?\"; ls -A \"$2\"",
        {scratch / "p.pat", scratch / "small", scratch / "app"}, "unshare -m");
    // Nothing follows the status: the temporary directory is empty again.
    EXPECT_TRUE(result.Out.ends_with("Successful!\nstatus 0\n")) << result.Out << result.Err;
    ExpectPatchedTree(fields, scratch / "app");
}

// SIGTERM, SIGINT or SIGHUP at any moment of a long run: the run ends as the signal ends it, the
// file is old or new, and neither the partial file nor a work file stays.
TEST(Rerun, StoppingSignalsLeaveNothingBehind) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "a stop reaches a Windows program as a console control event, not a signal";
    }
    const std::string old = Pattern(48 << 20, 3);
    const PatchDescription fields = PatchOf({Patched("big.dat", old)});
    ScratchDirectory scratch;
    WriteRunPatch(fields, scratch / "p.pat");
    int stopped = 0;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        for (const int delayMs : {30, 90, 180, 300}) {
            SCOPED_TRACE(std::to_string(signalNumber) + " after " + std::to_string(delayMs));
            std::filesystem::remove_all(scratch / "app");
            std::filesystem::remove_all(scratch / "tmp");
            PlaceOldTree(fields, scratch / "app");
            MakeDirectories(scratch / "tmp");
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
                const int quiet = open("/dev/null", O_RDWR);
                dup2(quiet, STDIN_FILENO);
                dup2(quiet, STDOUT_FILENO);
                dup2(quiet, STDERR_FILENO);
                execl(MENDRIX_BINARY, MENDRIX_BINARY, (scratch / "p.pat").c_str(),
                      (scratch / "app").c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            kill(child, signalNumber);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
            EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            stopped += killed;
            EXPECT_TRUE(ListTree(scratch / "tmp").empty());
            const std::vector<std::string> names = ListTree(scratch / "app");
            const std::string bytes = ReadFileBytes(scratch / "app/big.dat");
            if (bytes == old) {
                // Stopped before the backup directory was made, or before anything moved.
                EXPECT_TRUE(names == std::vector<std::string>{"big.dat"} ||
                            names == (std::vector<std::string>{"Backup/", "big.dat"}));
            } else {
                EXPECT_EQ(bytes, fields.Entries[0].NewBytes);
                EXPECT_EQ(names,
                          (std::vector<std::string>{"Backup/", "Backup/big.dat", "big.dat"}));
            }
        }
    }
    EXPECT_GT(stopped, 0);
}

}  // namespace
