// Running the built program as a process, and pseudo-terminals, for the end-to-end tests.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "support/test_support.h"

namespace {

// A Windows program starts with the bytes "MZ"; Linux programs the tests run, such as a shell,
// run as they are.
bool IsWindowsProgram(const std::string& program) {
    return RunsUnderWine() && ReadFileBytes(program).starts_with("MZ");
}

// Reads both pipes while feeding standard input, so that no side blocks, until the child has ended
// and what it wrote is read; returns its wait status. A process that the child started may hold
// the pipes open after it (Wine's system processes, started by a run when none are running, do for
// seconds): everything the child wrote is in the pipes when it ends, so their ends are not awaited.
int Exchange(pid_t child, int input, int out, int err, const std::string& feed,
             ProcessResult& result) {
    std::size_t fed = 0;
    if (feed.empty()) {
        close(input);
        input = -1;
    }
    int status = 0;
    bool ended = false;
    while (out >= 0 || err >= 0) {
        pollfd fds[3];
        int count = 0;
        int* owners[3];
        auto add = [&](int& fd, short events) {
            if (fd >= 0) {
                fds[count] = {fd, events, 0};
                owners[count++] = &fd;
            }
        };
        add(out, POLLIN);
        add(err, POLLIN);
        add(input, POLLOUT);
        const int ready = poll(fds, count, ended ? 0 : 50);
        if (ready == 0 && ended) {
            break;
        }
        if (!ended && waitpid(child, &status, WNOHANG) == child) {
            ended = true;
        }
        if (ready <= 0) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[i].revents) {
                continue;
            }
            int& fd = *owners[i];
            if (&fd == &input) {
                const ssize_t put = write(fd, feed.data() + fed, feed.size() - fed);
                if (put > 0) {
                    fed += static_cast<std::size_t>(put);
                }
                if (put <= 0 || fed == feed.size()) {
                    close(fd);
                    fd = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fd);
                fd = -1;
            } else {
                (&fd == &out ? result.Out : result.Err)
                    .append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    for (int fd : {input, out, err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!ended) {
        waitpid(child, &status, 0);
    }
    return status;
}

}  // namespace

bool IsWindows64Program(const std::string& program) {
    const std::string bytes = ReadFileBytes(program);
    if (bytes.size() < 0x40) {
        return false;
    }
    std::size_t header = 0;
    for (int i = 3; i >= 0; --i) {
        header = header * 256 + static_cast<unsigned char>(bytes[0x3C + i]);
    }
    return header + 6 <= bytes.size() &&
           bytes.compare(header, 6, std::string("PE\0\0\x64\x86", 6)) == 0;
}

std::string WineLoaderFor(const std::string& program) {
    const std::string loader64 = "/usr/lib/wine/wine64";
    return IsWindows64Program(program) && access(loader64.c_str(), X_OK) == 0 ? loader64 : "wine";
}

[[noreturn]] void ExecuteProgram(const std::string& program,
                                 const std::vector<std::string>& arguments) {
    const bool throughWine = IsWindowsProgram(program);
    std::vector<std::string> words;
    if (throughWine) {
        words.push_back(WineLoaderFor(program));
    }
    words.push_back(program);
    for (const std::string& argument : arguments) {
        words.push_back(throughWine ? ShownPath(argument) : argument);
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void UseOuterTemporaryDirectory() {
    const char* outer = getenv("MENDRIX_OUTER_TMPDIR");
    if (outer != nullptr && *outer != '\0') {
        setenv("TMPDIR", outer, 1);
    } else if (outer != nullptr) {
        unsetenv("TMPDIR");
    }
}

namespace {

// Runs may start from several threads at once: the pipes are made and the child forked under one
// lock, and the ends a run keeps are closed on exec, so that no other run's child holds them open.
std::mutex ForkLock;

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    ProcessResult result;
    ScratchDirectory privateTmp;
    const std::string tmpDir = options.TmpDir.empty() ? privateTmp.Path : options.TmpDir;
    const std::string program = options.Program.empty() ? MENDRIX_BINARY : options.Program;
    std::unique_lock<std::mutex> forking(ForkLock);
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) {
        std::abort();
    }
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        if (!options.WorkingDirectory.empty() && chdir(options.WorkingDirectory.c_str()) != 0) {
            _exit(127);
        }
        if (RunsUnderWine()) {
            // The test prefix's user environment takes the temporary directory from MENDRIX_TMP;
            // TMPDIR is where Wine finds its server, also from a shell that a test runs the
            // program through.
            setenv("MENDRIX_TMP", ShownPath(tmpDir).c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            UseOuterTemporaryDirectory();
        } else {
            setenv("TMPDIR", tmpDir.c_str(), 1);
        }
        for (const auto& [name, value] : options.Environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        ExecuteProgram(program, arguments);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    forking.unlock();
    signal(SIGPIPE, SIG_IGN);
    const int status =
        Exchange(child, inPipe[1], outPipe[0], errPipe[0], options.StandardInput, result);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.TempLeftovers = ListTree(tmpDir);
    return result;
}

PseudoTerminal OpenPseudoTerminal() {
    PseudoTerminal terminal;
    terminal.Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal.Master < 0 || grantpt(terminal.Master) != 0 || unlockpt(terminal.Master) != 0) {
        return terminal;
    }
    terminal.Slave = open(ptsname(terminal.Master), O_RDWR | O_NOCTTY);
    return terminal;
}

std::string ReadTerminalOutput(const PseudoTerminal& terminal) {
    std::string shown;
    pollfd ready = {terminal.Master, POLLIN, 0};
    char piece[4096];
    while (poll(&ready, 1, 100) == 1) {
        const ssize_t n = read(terminal.Master, piece, sizeof piece);
        if (n <= 0) {
            break;
        }
        shown.append(piece, static_cast<std::size_t>(n));
    }
    return shown;
}

ProcessResult RunMaker(const std::vector<std::string>& arguments, const std::string& directory) {
    ProcessOptions options;
    options.Program = MENDRIX_MAKE_BINARY;
    options.WorkingDirectory = directory;
    return RunProgram(arguments, options);
}
