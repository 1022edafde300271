// Scratch directories, file helpers and a process runner for the tests.
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

std::string BaseTemporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
    std::string pattern = BaseTemporaryDirectory() + "/mendrix-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    path = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void MakeDirectories(const std::string& path) {
    std::filesystem::create_directories(path);
}

std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        // Lexically, so that a link is named where it stands, not where it leads.
        std::string name = it->path().lexically_relative(root).string();
        names.push_back(it->is_directory() && !it->is_symlink() ? name + "/" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::int64_t ModificationTime(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

bool RunsUnderWine() {
#if defined(MENDRIX_UNDER_WINE)
    return true;
#else
    return false;
#endif
}

std::string ShownPath(const std::string& path) {
    if (!RunsUnderWine()) {
        return path;
    }
    std::string shown = !path.empty() && path[0] == '/' ? "Z:" : "";
    shown += path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

namespace {

// A Windows program starts with the bytes "MZ"; Linux programs the tests run, such as a shell,
// run as they are.
bool IsWindowsProgram(const std::string& program) {
    return RunsUnderWine() && ReadFileBytes(program).starts_with("MZ");
}

// Reads both pipes to their ends while feeding standard input, so that no side blocks.
void Exchange(int input, int out, int err, const std::string& feed, ProcessResult& result) {
    std::size_t fed = 0;
    if (feed.empty()) {
        close(input);
        input = -1;
    }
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
        if (poll(fds, count, -1) < 0) {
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
                (&fd == &out ? result.out : result.err)
                    .append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    if (input >= 0) {
        close(input);
    }
}

}  // namespace

namespace {

// Runs may start from several threads at once: the pipes are made and the child forked under one
// lock, and the ends a run keeps are closed on exec, so that no other run's child holds them open.
std::mutex ForkLock;

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    ProcessResult result;
    ScratchDirectory privateTmp;
    const std::string tmpDir = options.tmpDir.empty() ? privateTmp.path : options.tmpDir;
    const std::string program = options.program.empty() ? MENDRIX_BINARY : options.program;
    const bool throughWine = IsWindowsProgram(program);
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
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(127);
        }
        if (RunsUnderWine()) {
            // The test prefix's user environment takes the temporary directory from MENDRIX_TMP;
            // TMPDIR stays, for it is where Wine finds its server, also from a shell that a test
            // runs the program through.
            setenv("MENDRIX_TMP", ShownPath(tmpDir).c_str(), 1);
        } else {
            setenv("TMPDIR", tmpDir.c_str(), 1);
        }
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<std::string> words;
        if (throughWine) {
            words.push_back("wine");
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
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    forking.unlock();
    signal(SIGPIPE, SIG_IGN);
    Exchange(inPipe[1], outPipe[0], errPipe[0], options.standardInput, result);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.tempLeftovers = ListTree(tmpDir);
    return result;
}

std::string ExpectedBanner() {
    return std::string("Varnicle 2.1g commercial patching technology ") + MENDRIX_BANNER_NOTICE +
           "\r\n" + MENDRIX_BANNER_SECOND_LINE + "\r\n\r\n";
}

void DetachStandardInput() {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}
