// The program as a process whose standard input is a terminal: the any-key pause and the answers to
// the search's offers come as single key presses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A key typed on the terminal once the awaited text has appeared on its route; typed again until
// the confirming text follows, since a key that arrives before the program's wait begins is thrown
// away by its drain.
struct TypedKey {
    bool onOutputRoute;
    std::string awaited;
    char key;
    std::string confirmation;
    std::function<void()> beforeTyping = {};  // done once, when the awaited text has appeared
};

struct TerminalRun {
    int status = -1;
    std::string out;
    std::string err;
    bool timedOut = false;
};

void ReadSome(int& fd, std::string& into) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

[[noreturn]] void StartChild(const char* terminalName, int out, int err, const std::string& dir,
                             const std::string& tmpDir, const std::string& searchRoots,
                             const std::vector<std::string>& arguments) {
    setsid();
    // The first terminal a session leader opens becomes its controlling terminal.
    const int terminal = open(terminalName, O_RDWR);
    if (terminal < 0 || dup2(terminal, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
        _exit(127);
    }
    setenv(RunsUnderWine() ? "MENDRIX_TMP" : "TMPDIR", ShownPath(tmpDir).c_str(), 1);
    if (RunsUnderWine()) {
        UseOuterTemporaryDirectory();
    }
    setenv("WINEDEBUG", "-all", 1);
    setenv("TZ", "UTC", 1);
    setenv("MENDRIX_SEARCH_ROOTS", ShownPath(searchRoots).c_str(), 1);
    ExecuteProgram(MENDRIX_BINARY, arguments);
}

// Runs the program with a pseudo-terminal as standard input and pipes as standard output and error,
// typing the keys in order. Gives up after 30 seconds.
TerminalRun RunOnTerminal(const std::string& dir, const std::string& tmpDir,
                          const std::string& searchRoots, const std::vector<std::string>& arguments,
                          const std::vector<TypedKey>& keys) {
    TerminalRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    const std::string terminalName = ptsname(master);
    // Held open here as well, so that the master side never sees a hang-up while the child starts
    // or ends.
    const int heldTerminal = open(terminalName.c_str(), O_RDWR | O_NOCTTY);
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        close(heldTerminal);
        close(outPipe[0]);
        close(errPipe[0]);
        StartChild(terminalName.c_str(), outPipe[1], errPipe[1], dir, tmpDir, searchRoots,
                   arguments);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    int out = outPipe[0], err = errPipe[0];
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    std::size_t next = 0;
    std::size_t searchFrom[2] = {0, 0};  // per route: where the next awaited text may start
    Clock::time_point typedAt{};
    bool typed = false;
    while (out >= 0 || err >= 0) {
        if (Clock::now() > deadline) {
            run.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(fds, 3, 50) > 0) {
            if (fds[0].revents) {
                ReadSome(out, run.out);
            }
            if (fds[1].revents) {
                ReadSome(err, run.err);
            }
            if (fds[2].revents & POLLIN) {
                // Echo of keys typed before the program set the terminal up; read and dropped.
                char echo[256];
                if (read(master, echo, sizeof echo) < 0) {
                    continue;
                }
            }
        }
        if (next == keys.size()) {
            continue;
        }
        const TypedKey& key = keys[next];
        const std::string& route = key.onOutputRoute ? run.out : run.err;
        std::size_t& from = searchFrom[key.onOutputRoute ? 1 : 0];
        const std::size_t awaited = route.find(key.awaited, from);
        if (awaited == std::string::npos) {
            continue;
        }
        const std::size_t confirmed = route.find(key.confirmation, awaited + key.awaited.size());
        if (confirmed != std::string::npos) {
            from = confirmed + key.confirmation.size();
            ++next;
            typed = false;
        } else if (!typed || Clock::now() - typedAt > std::chrono::milliseconds(500)) {
            if (!typed && key.beforeTyping) {
                key.beforeTyping();
            }
            if (write(master, &key.key, 1) == 1) {
                typed = true;
                typedAt = Clock::now();
            }
        }
    }
    for (int fd : {out, err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(heldTerminal);
    close(master);
    return run;
}

// The search starts at once in the current directory, which holds the old tree and a second copy
// of it in "sub": "Y" declines the first offer, as only a lowercase "y" accepts, and "y" takes the
// second.
TEST(TerminalAnswers, UppercaseDeclinesAndLowercaseAccepts) {
    const PatchDescription fields = SmallDirectoryPatch();
    ScratchDirectory scratch;
    ScratchDirectory privateTmp;
    WriteRunPatch(fields, scratch / "update.pat");
    PlaceOldTree(fields, scratch / "app");
    PlaceOldTree(fields, scratch / "app/sub");
    const TreeSnapshot before = SnapshotTree(scratch / "app");
    const std::string firstOffer = OfferQuestion("current directory");
    const std::string secondOffer = OfferQuestion("sub");
    const TerminalRun run = RunOnTerminal(scratch / "app", privateTmp.Path, scratch / "disk",
                                          {"-auto", scratch / "update.pat"},
                                          {{false, "Please press any key... ", ' ', "Ok."},
                                           {true, firstOffer, 'Y', ProgramLines("Y\n")},
                                           {true, secondOffer, 'y', ProgramLines("y\n")}});
    ASSERT_FALSE(run.timedOut) << "out: " << run.out << "\nerr: " << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, CheckingMessage("current directory") + ShownPath("./") + firstOffer +
                           ProgramLines("Y\n") + secondOffer + ProgramLines("y\n") +
                           ExpectedErasure(2) + ApplyingMessage + SmallDirectoryApplyLines +
                           SuccessfulMessage);
    EXPECT_EQ(run.err, ExpectedOpening("Small tool update"));
    EXPECT_EQ(ListTree(privateTmp.Path), std::vector<std::string>{});
    ExpectPatchedTree(fields, scratch / "app/sub");
    for (const auto& [name, bytes] : before.Contents) {
        if (!name.starts_with("sub/")) {
            ExpectFileHolds(scratch / ("app/" + name), bytes);
        }
    }
    EXPECT_FALSE(PathExists(scratch / "app/Backup"));
    EXPECT_FALSE(PathExists(scratch / "app/docs"));
}

// How a file is changed while a question waits: by the test, in a scratch tree that holds the old
// tree in "app"; before is done when the old tree is in place, before the run starts.
struct Change {
    const char* how;
    std::function<void(const std::string& file)> before;
    std::function<void(const std::string& file)> change;
};

// The small directory patch with a tool large enough for the run to watch it between the passes
// rather than read it again.
PatchDescription WatchedToolPatch() {
    PatchDescription fields = SmallDirectoryPatch();
    const std::string tool = Pattern(200000, 7);
    fields.Entries[1].Versions[0].Bytes = tool;
    fields.Entries[1].NewBytes = tool.substr(0, 4000) + "patched" + tool.substr(4100);
    return fields;
}

// A question is the one moment a run waits between its check pass and its apply pass. A file
// changed meanwhile stops the apply pass at that file: the files before it stay installed, and the
// run ends as not applicable instead of successful.
void ExpectChangeWhileAskedStopsTheApplyPass(const Change& change) {
    SCOPED_TRACE(change.how);
    const PatchDescription fields = WatchedToolPatch();
    ScratchDirectory scratch;
    ScratchDirectory privateTmp;
    WriteRunPatch(fields, scratch / "update.pat");
    PlaceOldTree(fields, scratch / "app");
    const std::string tool = scratch / "app/bin/tool.dat";
    change.before(tool);
    const std::string offer = OfferQuestion("current directory");
    const TerminalRun run = RunOnTerminal(
        scratch / "app", privateTmp.Path, scratch / "disk", {"-auto", scratch / "update.pat"},
        {{false, "Please press any key... ", ' ', "Ok."},
         {true, offer, 'y', ProgramLines("y\n"), [&] { change.change(tool); }}});
    ASSERT_FALSE(run.timedOut) << "out: " << run.out << "\nerr: " << run.err;
    const std::string changed = ReadFileBytes(tool);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, CheckingMessage("current directory") + ShownPath("./") + offer +
                           ProgramLines("y\n") + ExpectedErasure(2) + ApplyingMessage +
                           ProgramLines("Patching file \"readme.txt\": (ok)\n"
                                        "Patching file \"") +
                           ShownPath("bin/tool.dat") +
                           ProgramLines("\": (no matching source)\nError, "
                                        "cannot create new file, but patched software won't work "
                                        "without it.\n"));
    EXPECT_EQ(run.err, ExpectedOpening("Small tool update") +
                           NotApplicableMessage("current directory") + ProgramLineBreak());
    EXPECT_EQ(ListTree(privateTmp.Path), std::vector<std::string>{});
    EXPECT_EQ(ListTree(scratch / "app"),
              (std::vector<std::string>{"Backup/", "Backup/readme.txt", "bin/", "bin/tool.dat",
                                        "readme.txt"}));
    ExpectFileHolds(scratch / "app/readme.txt", fields.Entries[0].NewBytes);
    ExpectFileHolds(scratch / "app/Backup/readme.txt", fields.Entries[0].Versions[0].Bytes);
    EXPECT_NE(changed, fields.Entries[1].Versions[0].Bytes);
    EXPECT_NE(changed, fields.Entries[1].NewBytes);
}

// The old bytes with one byte changed: the same size, so only the contents tell.
void ChangeOneByte(int fd) {
    char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, 100), 1);
    byte = static_cast<char>(byte ^ 0x5A);
    ASSERT_EQ(pwrite(fd, &byte, 1, 100), 1);
}

TEST(TerminalAnswers, FileChangedWhileAskedEndsTheApplyPassAsNotApplicable) {
    int heldOpen = -1;
    const auto nothing = [](const std::string&) {};
    const Change changes[] = {
        {"rewritten with another size", nothing,
         [](const std::string& file) { WriteFileBytes(file, "changed"); }},
        // The writer's open must go on at once, and the run must see that it wrote.
        {"one byte written through an open for writing", nothing,
         [](const std::string& file) {
             const int fd = open(file.c_str(), O_RDWR);
             ASSERT_GE(fd, 0);
             ChangeOneByte(fd);
             close(fd);
         }},
        {"replaced by another file of the same size", nothing,
         [](const std::string& file) {
             std::string bytes = ReadFileBytes(file);
             bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
             WriteFileBytes(file + ".new", bytes);
             ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
         }},
        // The check finds the new version there already; the apply pass must not take it as
        // such once it has been written.
        {"found new, then one byte written through an open for writing",
         [](const std::string& file) {
             WriteFileBytes(file, WatchedToolPatch().Entries[1].NewBytes);
         },
         [](const std::string& file) {
             const int fd = open(file.c_str(), O_RDWR);
             ASSERT_GE(fd, 0);
             ChangeOneByte(fd);
             close(fd);
         }},
        // Open for writing since before the check pass: no open is left to tell of the write.
        {"one byte written by a program that had it open for writing all along",
         [&heldOpen](const std::string& file) { heldOpen = open(file.c_str(), O_RDWR); },
         [&heldOpen](const std::string&) {
             ASSERT_GE(heldOpen, 0);
             ChangeOneByte(heldOpen);
         }},
    };
    for (const Change& change : changes) {
        ExpectChangeWhileAskedStopsTheApplyPass(change);
        if (heldOpen >= 0) {
            close(heldOpen);
            heldOpen = -1;
        }
    }
}

}  // namespace
