// Runs of the fault-injection build held where a file call stops them, by default at the first
// time stamp of the apply pass, when the first partial file is written: a run on the same tree, on
// a tree or a file inside it, or on a tree around it ends at once with a message, changes nothing
// and leaves the held run's partial files alone, and the held run then completes; a stop there
// ends the open line and says what the tree holds; a hang-up its caller ignores does not stop it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_fixture.h"

namespace {

constexpr std::uint32_t Stamp = 0x26E1A605;

std::string Changed(const std::string& old) {
    return old.substr(0, old.size() / 2) + "changed" + old.substr(old.size() / 2 + 7);
}

PatchDescription DirectoryPatchOf(const std::vector<std::string>& names) {
    PatchDescription fields;
    unsigned seed = 1;
    for (const std::string& name : names) {
        const std::string old = Pattern(4000, seed++);
        fields.Entries.push_back(PatchedFile(name, {old}, Changed(old), Stamp));
    }
    return fields;
}

PatchDescription SingleFilePatchOf(const std::string& old) {
    PatchDescription fields;
    fields.Settings.DirectoryPatch = false;
    fields.Entries.push_back(PatchedFile("", {old}, Changed(old), Stamp));
    return fields;
}

// What the held run's caller does with hang-ups: leaves them to the program, or ignores them, as
// nohup and trap '' HUP do.
enum class HangUps { Handled, IgnoredByCaller };

// The first run, started and stopped at the first call of stopPoint, with its output and its
// errors in files, or its output in the pipe whose write end is outputPipe.
struct HeldRun {
    pid_t pid = -1;
    std::string out;
    std::string err;
};

HeldRun StartHeldRun(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                     const std::string& stopPoint = "timestamp", HangUps hangUps = HangUps::Handled,
                     int outputPipe = -1) {
    HeldRun run;
    run.out = scratch / "held.out";
    run.err = scratch / "held.err";
    MakeDirectories(scratch / "held-tmp");
    const std::string faults = "stop=" + stopPoint;
    run.pid = fork();
    if (run.pid == 0) {
        setenv("TMPDIR", (scratch / "held-tmp").c_str(), 1);
        setenv("MENDRIX_FAULTS", faults.c_str(), 1);
        setenv("TZ", "UTC", 1);
        if (hangUps == HangUps::IgnoredByCaller) {
            signal(SIGHUP, SIG_IGN);
        }
        const int nothing = open("/dev/null", O_RDONLY);
        const int output = outputPipe >= 0
                               ? outputPipe
                               : open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errors = open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(nothing, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        std::vector<char*> argv = {const_cast<char*>(MENDRIX_FAULTS_BINARY)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(MENDRIX_FAULTS_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    EXPECT_EQ(waitpid(run.pid, &status, WUNTRACED), run.pid);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
    return run;
}

// Sends the signal, which waits while the run is stopped, and lets the run go on; the status
// waitpid gives when it has ended.
int ContinueHeldRun(const HeldRun& run, int signalNumber) {
    kill(run.pid, signalNumber);
    kill(run.pid, SIGCONT);
    int status = 0;
    EXPECT_EQ(waitpid(run.pid, &status, 0), run.pid);
    return status;
}

// Lets the held run go on to its end; its exit status.
int FinishHeldRun(const HeldRun& run) {
    const int status = ContinueHeldRun(run, SIGCONT);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names of the partial files anywhere below the directory.
std::vector<std::string> PartialFilesIn(const std::string& directory) {
    std::vector<std::string> partials;
    for (const std::string& name : ListTree(directory)) {
        const std::string leaf = name.substr(name.rfind('/') + 1);
        if (leaf.rfind(".mendrix-", 0) == 0 && leaf.find(".part") != std::string::npos) {
            partials.push_back(name);
        }
    }
    return partials;
}

bool HasPartialFile(const std::string& directory) {
    return !PartialFilesIn(directory).empty();
}

mode_t AccessModeOf(const std::string& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The fault plan that stops the run at the first call of the point, its work directory taken to
// lie on another file system than its target, so that the check pass keeps its results beside
// their targets.
std::string WithWorkApart(const std::string& stopPoint) {
    return stopPoint + ",apart";
}

// Whether this process can take the lock on the directory in the mode, as another run would.
bool CanLock(const std::string& directory, int mode) {
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    const bool taken = descriptor >= 0 && flock(descriptor, mode | LOCK_NB) == 0;
    close(descriptor);
    return taken;
}

void ExpectLockedOut(const ProcessResult& result, const std::string& target) {
    EXPECT_EQ(result.Status, 1) << result.Out << result.Err;
    EXPECT_NE(result.Err.find("Error, another run of Mendrix is changing \"" + target + "\"."),
              std::string::npos)
        << result.Err;
    // Refused before the check pass, which a second run would otherwise wait through.
    EXPECT_EQ(result.Out.find("Checking"), std::string::npos) << result.Out;
    EXPECT_TRUE(result.TempLeftovers.empty());
}

// A directory patch held at @/app: runs on the tree, a subtree, a file in the tree or in a
// subtree, and the directory around it end locked out; a run on a tree beside it and a test run
// go on.
TEST(HeldRun, HeldTreeKeepsOutRunsOnItInsideItAndAroundIt) {
    ScratchDirectory scratch;
    const PatchDescription tree = DirectoryPatchOf({"a.dat", "sub/b.dat"});
    const PatchDescription subtree = DirectoryPatchOf({"b.dat"});
    const PatchDescription aroundTree = DirectoryPatchOf({"app/a.dat"});
    PlaceOldTree(tree, scratch / "app");
    PlaceOldTree(tree, scratch / "beside");
    WriteRunPatch(tree, scratch / "tree.pat");
    WriteRunPatch(subtree, scratch / "subtree.pat");
    WriteRunPatch(aroundTree, scratch / "around.pat");
    WriteRunPatch(SingleFilePatchOf(tree.Entries[0].Versions[0].Bytes), scratch / "a.pat");
    WriteRunPatch(SingleFilePatchOf(tree.Entries[1].Versions[0].Bytes), scratch / "b.pat");

    const HeldRun held = StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"});
    ASSERT_TRUE(HasPartialFile(scratch / "app"));
    const TreeSnapshot before = SnapshotTree(scratch / "app");
    EXPECT_FALSE(CanLock(scratch / "app", LOCK_SH));
    EXPECT_FALSE(CanLock(scratch.Path, LOCK_EX));
    EXPECT_TRUE(CanLock(scratch.Path, LOCK_SH));

    struct SecondRun {
        std::vector<std::string> arguments;
        std::string shownTarget;
    };
    const std::vector<SecondRun> lockedOut = {
        {{"@/tree.pat", "@/app"}, "@/app"},
        {{"@/subtree.pat", "@/app/sub"}, "@/app/sub"},
        {{"@/a.pat", "@/app/a.dat"}, "@/app/a.dat"},
        {{"@/b.pat", "@/app/sub/b.dat"}, "@/app/sub/b.dat"},
        {{"@/around.pat", "@"}, "@"},
    };
    for (const SecondRun& second : lockedOut) {
        SCOPED_TRACE(second.arguments[1]);
        ExpectLockedOut(RunProgram(WithScratchPath(scratch, second.arguments)),
                        WithScratchPath(scratch, second.shownTarget));
    }
    ExpectTree(before, scratch / "app");
    EXPECT_EQ(RunProgram({"-t", scratch / "tree.pat", scratch / "app"}).Status, 0);
    const ProcessResult beside = RunProgram({scratch / "tree.pat", scratch / "beside"});
    EXPECT_EQ(beside.Status, 0) << beside.Err;

    EXPECT_EQ(FinishHeldRun(held), 0) << ReadFileBytes(held.out);
    ExpectPatchedTree(tree, scratch / "app");
    EXPECT_TRUE(ListTree(scratch / "held-tmp").empty());
}

// A single-file patch holds the file's directory: the directory is locked against any other run,
// and another file there cannot be patched meanwhile.
TEST(HeldRun, HeldSingleFileRunHoldsItsDirectory) {
    ScratchDirectory scratch;
    const std::string first = Pattern(4000, 7);
    const std::string second = Pattern(4000, 8);
    const PatchDescription firstPatch = SingleFilePatchOf(first);
    MakeDirectories(scratch / "app");
    WriteFileBytes(scratch / "app/first.dat", first);
    WriteFileBytes(scratch / "app/second.dat", second);
    WriteRunPatch(firstPatch, scratch / "first.pat");
    WriteRunPatch(SingleFilePatchOf(second), scratch / "second.pat");

    const HeldRun held = StartHeldRun(scratch, {scratch / "first.pat", scratch / "app/first.dat"});
    ASSERT_TRUE(HasPartialFile(scratch / "app"));
    EXPECT_FALSE(CanLock(scratch / "app", LOCK_SH));
    ExpectLockedOut(RunProgram({scratch / "second.pat", scratch / "app/second.dat"}),
                    scratch / "app/second.dat");
    EXPECT_EQ(ReadFileBytes(scratch / "app/second.dat"), second);

    EXPECT_EQ(FinishHeldRun(held), 0) << ReadFileBytes(held.out);
    EXPECT_EQ(ReadFileBytes(scratch / "app/first.dat"), firstPatch.Entries[0].NewBytes);
}

// A tree that the held run is making at a new path is locked where it will be made.
TEST(HeldRun, TreeAtANewPathIsLockedWhereItWillBeMade) {
    ScratchDirectory scratch;
    const PatchDescription tree = DirectoryPatchOf({"a.dat"});
    PlaceOldTree(tree, scratch / "app");
    WriteRunPatch(tree, scratch / "tree.pat");

    const HeldRun held =
        StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app", scratch / "fresh"});
    ExpectLockedOut(RunProgram({scratch / "tree.pat", scratch / "app", scratch / "fresh"}),
                    scratch / "fresh");
    EXPECT_EQ(FinishHeldRun(held), 0) << ReadFileBytes(held.out);
    EXPECT_EQ(ReadFileBytes(scratch / "fresh/a.dat"), tree.Entries[0].NewBytes);
}

// A stop in the apply pass ends the open line of the file and says that every file is old or
// new; the partial file goes, and the next run completes the job.
TEST(HeldRun, StopInTheApplyPassEndsTheLineAndSaysWhatTheTreeHolds) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat", "sub/b.dat"});
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        ScratchDirectory scratch;
        PlaceOldTree(tree, scratch / "app");
        WriteRunPatch(tree, scratch / "tree.pat");
        const HeldRun held = StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"});

        const int status = ContinueHeldRun(held, signalNumber);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        const std::string out = ReadFileBytes(held.out);
        EXPECT_TRUE(EndsWith(out, "Now applying the patch.\n\nPatching file \"a.dat\": \n")) << out;
        const std::string err = ReadFileBytes(held.err);
        EXPECT_TRUE(EndsWith(err,
                             "\nStopped. Every file is its old or its new version; apply the "
                             "patch again to complete the job.\n"))
            << err;
        ExpectOldTree(tree, scratch / "app");
        EXPECT_TRUE(ListTree(scratch / "held-tmp").empty());
        const ProcessResult rerun = RunProgram({scratch / "tree.pat", scratch / "app"});
        EXPECT_EQ(rerun.Status, 0) << rerun.Err;
        ExpectPatchedTree(tree, scratch / "app");
    }
}

// A stop that comes while a change is being made waits until the change is complete, and then
// stops the run: held at the first move, which takes the first verified result out of the work
// directory to its partial name beside its target, the run leaves the old tree and nothing else.
TEST(HeldRun, StopDuringAMoveStopsTheRunOnceTheMoveIsDone) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat", "sub/b.dat"});
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        ScratchDirectory scratch;
        PlaceOldTree(tree, scratch / "app");
        WriteRunPatch(tree, scratch / "tree.pat");
        const HeldRun held = StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"}, "move");

        const int status = ContinueHeldRun(held, signalNumber);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_TRUE(
            EndsWith(ReadFileBytes(held.err), "apply the patch again to complete the job.\n"));
        ExpectOldTree(tree, scratch / "app");
        EXPECT_EQ(ListTree(scratch / "app"),
                  (std::vector<std::string>{"a.dat", "sub/", "sub/b.dat"}));
        EXPECT_TRUE(ListTree(scratch / "held-tmp").empty());
        const ProcessResult rerun = RunProgram({scratch / "tree.pat", scratch / "app"});
        EXPECT_EQ(rerun.Status, 0) << rerun.Err;
        ExpectPatchedTree(tree, scratch / "app");
    }
}

// Applied to a new path, a file that someone puts at a new file's name after the apply pass found
// the name free, while the new file waits for its batch, is kept in the backup directory when the
// new file takes its place: held at the first time stamp, as the first partial file is written.
TEST(HeldRun, FileAppearingAtAFreeNameBeforeTheInstallationIsKept) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat", "sub/b.dat"});
    ScratchDirectory scratch;
    PlaceOldTree(tree, scratch / "app");
    WriteRunPatch(tree, scratch / "tree.pat");
    const HeldRun held =
        StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app", scratch / "new"});
    WriteFileBytes(scratch / "new/a.dat", "someone else's");

    EXPECT_EQ(FinishHeldRun(held), 0) << ReadFileBytes(held.err);
    const std::string backup = tree.Settings.BackupDirName + "/a.dat";
    EXPECT_EQ(ReadFileBytes(scratch / ("new/" + backup)), "someone else's");
    EXPECT_EQ(ReadFileBytes(scratch / "new/a.dat"), tree.Entries[0].NewBytes);
    EXPECT_EQ(ReadFileBytes(scratch / "new/sub/b.dat"), tree.Entries[1].NewBytes);
    ExpectOldTree(tree, scratch / "app");
}

// A stop before anything changes says so, and ends no line when none is open.
TEST(HeldRun, StopBeforeTheApplyPassSaysNothingHasChanged) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat"});
    ScratchDirectory scratch;
    PlaceOldTree(tree, scratch / "app");
    WriteRunPatch(tree, scratch / "tree.pat");
    const HeldRun held = StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"}, "create");

    const int status = ContinueHeldRun(held, SIGINT);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(ReadFileBytes(held.out), "");
    const std::string err = ReadFileBytes(held.err);
    EXPECT_TRUE(EndsWith(err, "\nStopped. Nothing has been changed.\n")) << err;
    ExpectOldTree(tree, scratch / "app");
}

// With its work directory apart from the target, the check pass leaves each verified result in a
// partial file beside its target, which only the run's user can use until the apply pass installs
// it: with the permissions of the file it replaces, or a new file's.
TEST(HeldRun, ResultsKeptBesideTheirTargetsAreTheOwnersAloneUntilInstalled) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat", "sub/b.dat"});
    const mode_t callersMask = umask(022);
    const mode_t newFileMode = 0644;
    struct PlaceCase {
        const char* what;
        bool toNewPath;
    };
    for (const PlaceCase c : {PlaceCase{"in place", false}, PlaceCase{"to a new path", true}}) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        PlaceOldTree(tree, scratch / "app");
        chmod((scratch / "app/a.dat").c_str(), 0640);
        WriteRunPatch(tree, scratch / "tree.pat");
        // A new path whose root is there already takes the kept results beside its new files.
        const std::string target = c.toNewPath ? scratch / "new" : scratch / "app";
        MakeDirectories(target + "/sub");
        std::vector<std::string> arguments = {scratch / "tree.pat", scratch / "app"};
        if (c.toNewPath) {
            arguments.push_back(target);
        }

        // Held as the first result, a.dat's, is installed: it has just been given its
        // permissions, and the second waits as its owner's alone.
        const HeldRun held = StartHeldRun(scratch, arguments, WithWorkApart("timestamp"));
        const std::vector<std::string> partials = PartialFilesIn(target);
        ASSERT_EQ(partials.size(), 2u);
        EXPECT_EQ(partials[1].rfind("sub/", 0), 0u) << partials[1];
        EXPECT_EQ(AccessModeOf(target + "/" + partials[1]), 0600u);

        EXPECT_EQ(FinishHeldRun(held), 0) << ReadFileBytes(held.err);
        for (const PatchEntry& entry : tree.Entries) {
            EXPECT_TRUE(ReadFileBytes(target + "/" + TreeName(entry)) == entry.NewBytes)
                << TreeName(entry);
        }
        EXPECT_TRUE(PartialFilesIn(target).empty());
        EXPECT_EQ(AccessModeOf(target + "/a.dat"), c.toNewPath ? newFileMode : 0640u);
        EXPECT_EQ(AccessModeOf(target + "/sub/b.dat"), newFileMode);
    }
    umask(callersMask);
}

// A stop in the check pass, once a result is being decoded beside its target (held at the first
// flush of a large one), removes that partial file: nothing has been changed.
TEST(HeldRun, StopInTheCheckPassRemovesTheResultsKeptBesideTheirTargets) {
    PatchDescription tree = DirectoryPatchOf({"a.dat"});
    const std::string large = Pattern(std::size_t{3} << 20, 9);
    tree.Entries.push_back(PatchedFile("sub/large.dat", {large}, Changed(large), Stamp));
    ScratchDirectory scratch;
    PlaceOldTree(tree, scratch / "app");
    WriteRunPatch(tree, scratch / "tree.pat");
    const HeldRun held =
        StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"}, WithWorkApart("flush"));
    ASSERT_EQ(PartialFilesIn(scratch / "app").size(), 2u);

    const int status = ContinueHeldRun(held, SIGINT);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    const std::string err = ReadFileBytes(held.err);
    EXPECT_TRUE(EndsWith(err, "\nStopped. Nothing has been changed.\n")) << err;
    ExpectOldTree(tree, scratch / "app");
    EXPECT_EQ(ListTree(scratch / "app"),
              (std::vector<std::string>{"a.dat", "sub/", "sub/large.dat"}));
    EXPECT_TRUE(ListTree(scratch / "held-tmp").empty());
}

// An old file that changes after the check pass verified it has its kept result removed, not
// installed: the apply pass decodes it again, finds it changed, and ends the run without it. Held
// at the first time stamp, as the first result is installed, the second entry's old file changes.
TEST(HeldRun, AResultKeptBesideItsTargetGoesWhenItsOldFileChanges) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat", "sub/b.dat"});
    ScratchDirectory scratch;
    PlaceOldTree(tree, scratch / "app");
    WriteRunPatch(tree, scratch / "tree.pat");
    const HeldRun held =
        StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"}, WithWorkApart("timestamp"));
    const std::string changedByOthers = Pattern(4000, 77);
    WriteFileBytes(scratch / "app/sub/b.dat", changedByOthers);

    EXPECT_EQ(FinishHeldRun(held), 1) << ReadFileBytes(held.err);
    EXPECT_EQ(ReadFileBytes(scratch / "app/a.dat"), tree.Entries[0].NewBytes);
    EXPECT_EQ(ReadFileBytes(scratch / "app/sub/b.dat"), changedByOthers);
    EXPECT_TRUE(PartialFilesIn(scratch / "app").empty());
    EXPECT_TRUE(ListTree(scratch / "held-tmp").empty());
}

// A hang-up that the run's caller ignores, as nohup does, stays ignored: the run completes.
TEST(HeldRun, HangUpTheCallerIgnoresLeavesTheRunGoing) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat"});
    ScratchDirectory scratch;
    PlaceOldTree(tree, scratch / "app");
    WriteRunPatch(tree, scratch / "tree.pat");
    const HeldRun held = StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"}, "timestamp",
                                      HangUps::IgnoredByCaller);

    const int status = ContinueHeldRun(held, SIGHUP);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectPatchedTree(tree, scratch / "app");
}

// A stop whose output nobody reads any more, as when a pager waits on its first page, still ends
// the run: the line end that would wait for room in the full pipe is left out.
TEST(HeldRun, StopWithAFullOutputPipeStillEndsTheRun) {
    const PatchDescription tree = DirectoryPatchOf({"a.dat"});
    ScratchDirectory scratch;
    PlaceOldTree(tree, scratch / "app");
    WriteRunPatch(tree, scratch / "tree.pat");
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const HeldRun held = StartHeldRun(scratch, {scratch / "tree.pat", scratch / "app"}, "timestamp",
                                      HangUps::Handled, output[1]);
    // The run's line of a.dat stands open; the test fills the pipe behind it, through an opening
    // of its own that does not wait, so that the run's writes still would.
    const int filling =
        open(("/proc/self/fd/" + std::to_string(output[1])).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filling, 0);
    const std::string filler(4096, '.');
    while (write(filling, filler.data(), filler.size()) > 0) {
    }
    close(filling);

    kill(held.pid, SIGINT);
    kill(held.pid, SIGCONT);
    int status = 0;
    for (int waited = 0; waited < 100 && waitpid(held.pid, &status, WNOHANG) == 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (kill(held.pid, 0) == 0) {
        kill(held.pid, SIGKILL);
        waitpid(held.pid, &status, 0);
        ADD_FAILURE() << "the stopped run waited for room in its output";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(EndsWith(ReadFileBytes(held.err),
                         "\nStopped. Every file is its old or its new "
                         "version; apply the patch again to complete "
                         "the job.\n"));
    ExpectOldTree(tree, scratch / "app");
    close(output[0]);
    close(output[1]);
}

}  // namespace
