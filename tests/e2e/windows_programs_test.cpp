// What the Windows executables do through Wine where their system differs from Linux: the help
// and version texts of both programs, the maker's failure reasons from the system's own error
// codes, a Ctrl+C on the console during a run, and the run lock held by another run. Built only
// for the end-to-end tests under Wine; the Linux programs have their own tests of each.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t Stamp = 0x26E1A605;
// The exit status of a console program that Ctrl+C ended, STATUS_CONTROL_C_EXIT, as its low byte.
constexpr int StoppedByControlC = 0xC000013A & 0xFF;

// The platform a Windows executable names.
std::string PlatformOf(const std::string& program) {
    return IsWindows64Program(program) ? "Windows (x86_64)" : "Windows (i686)";
}

TEST(WindowsPrograms, AnswerHelpAndVersionWithCrLf) {
    ScratchDirectory scratch;
    const std::string usage = "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]";
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        const ProcessResult help = RunProgram({option});
        EXPECT_EQ(help.Status, 0);
        EXPECT_EQ(help.Out, usage + ProgramLastLineEnd());
        EXPECT_EQ(help.Err, ExpectedBanner());
        const ProcessResult makerHelp = RunMaker({option}, scratch.Path);
        EXPECT_EQ(makerHelp.Status, 0);
        EXPECT_TRUE(makerHelp.Out.starts_with(
            ProgramLines("Usage: mendrix-make [options] -o PATCH NEWDIR OLDDIR...\n")))
            << makerHelp.Out;
        EXPECT_EQ(makerHelp.Out.find_first_of('\n'), makerHelp.Out.find("\r\n") + 1);
        EXPECT_EQ(makerHelp.Err, "");
    }
    for (const std::string program : {"mendrix", "mendrix-make"}) {
        SCOPED_TRACE(program);
        const ProcessResult version = program == "mendrix" ? RunProgram({"--version"})
                                                           : RunMaker({"--version"}, scratch.Path);
        EXPECT_EQ(version.Status, 0);
        EXPECT_EQ(version.Out, ProgramLines(program + " " + MENDRIX_VERSION +
                                            "\nBanner notice: " + MENDRIX_BANNER_NOTICE +
                                            "\nBanner second line: " + MENDRIX_BANNER_SECOND_LINE +
                                            "\nDownload page: " + MENDRIX_DOWNLOAD_PAGE_ADDRESS +
                                            "\nPlatform: " + PlatformOf(MENDRIX_BINARY) + "\n"));
        EXPECT_EQ(version.Err, program == "mendrix" ? ExpectedBanner() : "");
    }
    EXPECT_TRUE(ListTree(scratch.Path).empty());
}

// A Win32 call sets no errno: the reason is the system's text for its own error code. Here the
// output's directory is longer than the 260 characters the A calls take.
TEST(WindowsPrograms, MakerGivesTheSystemsReasonForAFailure) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "new.txt", "the new version");
    WriteFileBytes(scratch / "old.txt", "the old version");
    const std::string deep =
        std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    MakeDirectories(scratch / deep);
    const ProcessResult made =
        RunMaker({"--single", "-o", deep + "/x.pat", "new.txt", "old.txt"}, scratch.Path);
    EXPECT_EQ(made.Status, 1);
    EXPECT_EQ(made.Err, ProgramLines("mendrix-make: cannot create a file in \"" + ShownPath(deep) +
                                     "\": File name is too long.\n"));
    EXPECT_TRUE(ListTree(scratch / deep).empty());
}

PatchDescription LargeFilePatch(const std::string& old) {
    PatchDescription patch;
    patch.Entries = {PatchedFile(
        "big.dat", {old},
        old.substr(0, old.size() / 2) + "changed" + old.substr(old.size() / 2 + 9), Stamp)};
    return patch;
}

// The run's process, its routes read as they come.
struct StartedRun {
    pid_t Pid = -1;
    int Out = -1;
    int Err = -1;
    std::string OutText;
    std::string ErrText;
    std::size_t OutputCapacity = 0;
    std::string OutputFiller;
};

// Starts the program with standard output and error on pipes and the given standard input; in a
// session of its own with the terminal as its console, when standardInput is a terminal's name.
// With outputRoom, the output pipe is the smallest the system gives and is filled beforehand up
// to that many bytes, so that the program waits in the write that does not fit until the test
// reads; outputFiller is then what the test put there.
StartedRun StartRun(const std::vector<std::string>& arguments, const std::string& tmpDir,
                    const std::string& standardInput, std::size_t outputRoom = 0) {
    StartedRun run;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    if (outputRoom > 0) {
        run.OutputCapacity = static_cast<std::size_t>(fcntl(outPipe[1], F_SETPIPE_SZ, 4096));
        run.OutputFiller.assign(run.OutputCapacity - outputRoom, '#');
        if (write(outPipe[1], run.OutputFiller.data(), run.OutputFiller.size()) !=
            static_cast<ssize_t>(run.OutputFiller.size())) {
            ADD_FAILURE() << "the output pipe takes no filler";
        }
    }
    run.Pid = fork();
    if (run.Pid == 0) {
        setsid();
        const int input = open(standardInput.c_str(), O_RDWR);
        if (input < 0 || dup2(input, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) {
            _exit(127);
        }
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        setenv("MENDRIX_TMP", ShownPath(tmpDir).c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("TZ", "UTC", 1);
        UseOuterTemporaryDirectory();
        ExecuteProgram(MENDRIX_BINARY, arguments);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    run.Out = outPipe[0];
    run.Err = errPipe[0];
    return run;
}

// Reads what the routes have for up to 50 ms, and the terminal's echo from its master side.
void ReadRoutes(StartedRun& run, int terminal = -1) {
    pollfd fds[3] = {{run.Out, POLLIN, 0}, {run.Err, POLLIN, 0}, {terminal, POLLIN, 0}};
    if (poll(fds, 3, 50) <= 0) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (i == 2) {
            continue;
        }
        int& fd = i == 0 ? run.Out : run.Err;
        if (got > 0) {
            (i == 0 ? run.OutText : run.ErrText).append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
}

// Reads both routes to their ends and returns the exit status; with a key, types it on the terminal
// again and again until then.
// Reads what the error route has for up to 20 ms, leaving the output route to the pipe.
void ReadErrorRoute(StartedRun& run) {
    pollfd fds = {run.Err, POLLIN, 0};
    if (run.Err < 0 || poll(&fds, 1, 20) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(run.Err < 0 ? 20 : 0));
        return;
    }
    char buffer[4096];
    const ssize_t got = read(run.Err, buffer, sizeof buffer);
    if (got > 0) {
        run.ErrText.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        close(run.Err);
        run.Err = -1;
    }
}

int FinishRun(StartedRun& run, int terminal = -1, char key = 0) {
    while (run.Out >= 0 || run.Err >= 0) {
        if (key != 0 && write(terminal, &key, 1) != 1) {
            ADD_FAILURE() << "cannot type on the terminal";
        }
        ReadRoutes(run, terminal);
    }
    int status = 0;
    waitpid(run.Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads until the text is on the output route; false when the run ended or 60 seconds passed.
bool AwaitOutput(StartedRun& run, const std::string& text, int terminal = -1) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (run.OutText.find(text) == std::string::npos) {
        if (run.Out < 0 || Clock::now() > deadline) {
            return false;
        }
        ReadRoutes(run, terminal);
    }
    return true;
}

// Ctrl+C typed on the console at moments of the check pass and of the apply pass: Wine's console
// host makes it a CTRL_C_EVENT, and the run ends as Ctrl+C ends a console program, with the file
// old or new and neither the partial file nor the work directory left, as SIGINT does on Linux.
TEST(WindowsPrograms, ControlCLeavesEveryFileOldOrNewAndNothingBehind) {
    const std::string old = Pattern(48 << 20, 3);
    const PatchDescription patch = LargeFilePatch(old);
    ScratchDirectory scratch;
    WriteRunPatch(patch, scratch / "p.pat");
    const struct {
        bool afterTheCheck;  // else after the pause, while the check pass decodes
        int delayMs;
    } moments[] = {{false, 0}, {false, 150}, {true, 0}, {true, 40}};
    int stopped = 0;
    for (const auto& moment : moments) {
        SCOPED_TRACE(std::string("Ctrl+C ") + std::to_string(moment.delayMs) + " ms after the " +
                     (moment.afterTheCheck ? "check" : "pause"));
        std::filesystem::remove_all(scratch / "app");
        std::filesystem::remove_all(scratch / "tmp");
        PlaceOldTree(patch, scratch / "app");
        MakeDirectories(scratch / "tmp");
        const PseudoTerminal terminal = OpenPseudoTerminal();
        ASSERT_GE(terminal.Slave, 0) << "no pseudo-terminal";
        fcntl(terminal.Master, F_SETFD, FD_CLOEXEC);
        fcntl(terminal.Slave, F_SETFD, FD_CLOEXEC);
        StartedRun run = StartRun({scratch / "p.pat", scratch / "app"}, scratch / "tmp",
                                  ptsname(terminal.Master));
        // A key ends the pause after the info text; typed again until the pause is over, since
        // the drain throws away a key that comes before the wait.
        while (run.ErrText.find("Please press any key... Ok.") == std::string::npos &&
               run.Err >= 0) {
            if (run.ErrText.find("Please press any key... ") != std::string::npos) {
                ASSERT_EQ(write(terminal.Master, " ", 1), 1);
            }
            for (int i = 0; i < 10; ++i) {
                ReadRoutes(run, terminal.Master);
            }
        }
        if (moment.afterTheCheck) {
            ASSERT_TRUE(AwaitOutput(run, "Tests Ok", terminal.Master)) << run.OutText;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.delayMs));
        // Typed until the run ends: one that comes while the pause's key mode is still on is
        // a key, not a stop.
        const int status = FinishRun(run, terminal.Master, '\x03');
        close(terminal.Slave);
        close(terminal.Master);
        EXPECT_TRUE(status == StoppedByControlC || status == 0) << status << run.OutText;
        stopped += status == StoppedByControlC;
        if (status == StoppedByControlC) {
            // The stop's line says what the tree holds, whichever pass it stopped.
            EXPECT_TRUE(
                run.ErrText.ends_with(ProgramLines("Stopped. Nothing has been changed.\n")) ||
                run.ErrText.ends_with(ProgramLines(
                    "Stopped. Every file is its old or its new version; apply the patch "
                    "again to complete the job.\n")))
                << run.ErrText;
        }
        EXPECT_TRUE(ListTree(scratch / "tmp").empty());
        const std::vector<std::string> names = ListTree(scratch / "app");
        if (ReadFileBytes(scratch / "app/big.dat") == old) {
            EXPECT_TRUE(names == std::vector<std::string>{"big.dat"} ||
                        names == (std::vector<std::string>{"Backup/", "big.dat"}));
        } else {
            ExpectPatchedTree(patch, scratch / "app");
        }
    }
    // Whether a Ctrl+C comes before a run ends is the machine's timing; every run is checked for
    // what it left whichever way it ended.
    std::printf("[ CTRL+C   ] %d of 4 runs stopped\n", stopped);
}

// While one run applies, a second run of the same tree, of a file in it or of the directory around
// it ends at once with the lock message and changes nothing, a test run still checks, and the
// first run completes.
TEST(WindowsPrograms, SecondRunWhileTheFirstHoldsTheLockChangesNothing) {
    const PatchDescription patch = LargeFilePatch(Pattern(32 << 20, 5));
    ScratchDirectory scratch;
    WriteRunPatch(patch, scratch / "p.pat");
    PatchDescription filePatch = patch;
    filePatch.Settings.DirectoryPatch = false;
    filePatch.Entries[0].Name = "";
    WriteRunPatch(filePatch, scratch / "file.pat");
    PatchDescription aroundPatch = patch;
    aroundPatch.Entries[0].Name = "app/big.dat";
    WriteRunPatch(aroundPatch, scratch / "around.pat");
    PlaceOldTree(patch, scratch / "app");
    MakeDirectories(scratch / "tmp");
    // The first run holds the lock from before its check pass, and after it announces the apply
    // pass: its output pipe has room for the check pass's lines only, so it waits there, holding
    // the lock, until the test reads.
    const std::string checkLines = CheckingMessage(scratch / "app") +
                                   ProgramLines("Checking patchinfo for file \"big.dat\": (ok)\n");
    StartedRun first = StartRun({scratch / "p.pat", scratch / "app"}, scratch / "tmp", "/dev/null",
                                checkLines.size() + 1);
    // Its error route is read meanwhile, so that the run never waits there instead. The limit only
    // ends a run that never gets there; Wine on a loaded machine can be slow to start it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(300);
    for (int held = 0; held != static_cast<int>(first.OutputCapacity - 1);) {
        ASSERT_LT(Clock::now(), deadline) << "the check pass did not end: " << first.ErrText;
        ReadErrorRoute(first);
        ASSERT_EQ(ioctl(first.Out, FIONREAD, &held), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TreeSnapshot during = SnapshotTree(scratch / "app");

    const struct {
        std::string patchName;
        std::string target;
    } secondRuns[] = {{"p.pat", "app"}, {"file.pat", "app/big.dat"}, {"around.pat", ""}};
    for (const auto& run : secondRuns) {
        SCOPED_TRACE(run.patchName);
        const std::string target = run.target.empty() ? scratch.Path : scratch / run.target;
        const ProcessResult second = RunProgram({scratch / run.patchName, target});
        EXPECT_EQ(second.Status, 1);
        EXPECT_NE(second.Err.find(ProgramLines("Error, another run of Mendrix is changing \"" +
                                               ShownPath(target) +
                                               "\". Wait until it has ended, then apply the "
                                               "patch again.\n")),
                  std::string::npos)
            << second.Err;
        EXPECT_EQ(second.Out.find("Checking"), std::string::npos);
        EXPECT_TRUE(second.TempLeftovers.empty());
    }
    ExpectTree(during, scratch / "app");
    EXPECT_EQ(RunProgram({"-t", scratch / "p.pat", scratch / "app"}).Status, 0);

    EXPECT_EQ(FinishRun(first), 0) << first.ErrText;
    EXPECT_EQ(first.OutText.substr(
                  0, first.OutputFiller.size() + checkLines.size() + ApplyingMessage.size()),
              first.OutputFiller + checkLines + ApplyingMessage);
    EXPECT_TRUE(first.OutText.ends_with(SuccessfulMessage)) << first.OutText;
    ExpectPatchedTree(patch, scratch / "app");
    EXPECT_TRUE(ListTree(scratch / "tmp").empty());
}

}  // namespace
