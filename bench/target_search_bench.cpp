// The target search over a generated tree of 100,000 directories whose one place where the patch
// applies lies deep inside, timed beside `find ROOT -type d | wc -l` over the same tree in the
// same iteration: by the built program, and in this process for the search alone.
//
// The program is MENDRIX_BINARY, or the mendrix beside this benchmark's build folder. The tree is
// made below TMPDIR (or /tmp) and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "container/patch_loading.h"
#include "filesupport/checksum.h"
#include "filesupport/file_handle.h"
#include "filesupport/work_files.h"
#include "maker/container_writer.h"
#include "search/target_search.h"
#include "state/run_state.h"

namespace {

constexpr int TreeDirectories = 100000;
constexpr int Fanout = 10;
constexpr int TreeDepth = 5;
const std::string EntryName = "app.bin";
const std::string NewBytes = "the new file, found deep in the tree\n";

struct Bench {
    std::string Dir;      // everything the benchmark makes
    std::string Tree;     // the searched root, ending with "/"
    std::string Start;    // where the search starts: an empty directory
    std::string Patch;    // a directory patch with the one entry
    std::string Program;  // the built mendrix
    std::string Place;    // the directory that holds the new file
};
Bench B;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Directories in depth-first order, each with up to Fanout children, until the count is reached.
void MakeTree(const std::string& dir, int depth, int& budget) {
    for (int i = 0; i < Fanout && budget > 0 && depth < TreeDepth; ++i) {
        const std::string child = dir + "folder-" + std::to_string(i) + "/";
        std::filesystem::create_directory(child);
        --budget;
        MakeTree(child, depth + 1, budget);
    }
}

// One entry with no old versions: a place passes the check exactly when it holds the new file.
void WritePatch() {
    ContainerRecords records;
    records.Header = MakePatchHeader(DirectoryPatchMode, 0, 0);
    EntryRecords entry;
    entry.Name = EntryName;
    entry.Header.NewChecksum =
        CrcUpdate(NewBytes.data(), static_cast<std::int64_t>(NewBytes.size()), 0xFFFFFFFFu);
    entry.Header.NewSize = static_cast<std::int32_t>(NewBytes.size());
    records.Entries = {entry};
    const std::vector<std::uint8_t> container = WriteContainer(records);
    std::ofstream(B.Patch, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()),
               static_cast<std::streamsize>(container.size()));
}

// Where standard output goes: a pipe, or a terminal, where every write costs more.
enum class Sink { Pipe, Terminal };

// The write end for standard output and the read end to drain it from.
bool OpenSink(Sink sink, int& writeEnd, int& readEnd) {
    if (sink == Sink::Pipe) {
        int ends[2];
        if (pipe(ends) != 0) {
            return false;
        }
        readEnd = ends[0];
        writeEnd = ends[1];
        return true;
    }
    readEnd = posix_openpt(O_RDWR | O_NOCTTY);
    if (readEnd < 0 || grantpt(readEnd) != 0 || unlockpt(readEnd) != 0) {
        return false;
    }
    writeEnd = open(ptsname(readEnd), O_WRONLY | O_NOCTTY);
    return writeEnd >= 0;
}

// Reads until every write end is closed (a terminal then reports an error instead of the end).
std::int64_t Drain(int readEnd, std::string* end) {
    std::vector<char> buffer(1 << 16);
    std::int64_t total = 0;
    for (ssize_t got; (got = read(readEnd, buffer.data(), buffer.size())) > 0;) {
        total += got;
        if (end) {
            end->append(buffer.data(), static_cast<std::size_t>(got));
            if (end->size() > 4096) {
                end->erase(0, end->size() - 4096);
            }
        }
    }
    close(readEnd);
    return total;
}

struct ProcessOutcome {
    int Status = -1;
    std::int64_t OutputBytes = 0;
    std::string OutputEnd;  // the last bytes of standard output
};

// Runs the command with the input on a pipe and standard output drained by this process.
ProcessOutcome RunProcess(const std::vector<std::string>& command, const std::string& input,
                          const std::vector<std::string>& environment, Sink sink) {
    int in[2], out[2];
    if (pipe(in) != 0 || !OpenSink(sink, out[1], out[0])) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(null);
        if (chdir(B.Dir.c_str()) != 0) {
            _exit(126);
        }
        for (const std::string& setting : environment) {
            putenv(const_cast<char*>(setting.c_str()));
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(in[1]);
    }
    close(in[1]);
    ProcessOutcome outcome;
    outcome.OutputBytes = Drain(out[0], &outcome.OutputEnd);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

double TimeFind() {
    const Clock::time_point start = Clock::now();
    const ProcessOutcome find =
        RunProcess({"/bin/sh", "-c", "find '" + B.Tree + "' -type d | wc -l"}, "", {}, Sink::Pipe);
    const double seconds = SecondsSince(start);
    return find.Status == 0 ? seconds : -1;
}

// The whole program in test mode: "y" to start the disk search, "y" for the one offer.
void BM_SearchByProgram(benchmark::State& state) {
    const Sink sink = static_cast<Sink>(state.range(0));
    double searchTotal = 0, findTotal = 0;
    std::int64_t outputBytes = 0;
    for (auto _ : state) {
        const double find = TimeFind();
        const Clock::time_point start = Clock::now();
        const ProcessOutcome run = RunProcess({B.Program, "-t", "-auto", B.Patch, B.Start}, "yy\n",
                                              {"MENDRIX_SEARCH_ROOTS=" + B.Tree}, sink);
        const double search = SecondsSince(start);
        if (run.Status != 0 || run.OutputEnd.find("Patch applicable") == std::string::npos ||
            find < 0) {
            const std::string why =
                "the program did not find the place (status " + std::to_string(run.Status) + ")";
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(search);
        searchTotal += search;
        findTotal += find;
        outputBytes = run.OutputBytes;
    }
    state.counters["find_s"] = findTotal / static_cast<double>(state.iterations());
    state.counters["ratio"] = searchTotal / findTotal;
    state.counters["output_bytes"] = static_cast<double>(outputBytes);
}
BENCHMARK(BM_SearchByProgram)
    ->ArgName("terminal")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The search alone in this process, its output drained by a thread.
void BM_SearchInProcess(benchmark::State& state) {
    const Sink sink = static_cast<Sink>(state.range(0));
    Run = RunState{};
    Run.PatchPath = B.Patch;
    Run.TempDir = B.Dir + "/tmp/";
    std::filesystem::create_directories(Run.TempDir);
    setenv("MENDRIX_SEARCH_ROOTS", B.Tree.c_str(), 1);
    const int savedInput = dup(STDIN_FILENO);
    const int savedOutput = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    OpenPatch();
    double searchTotal = 0, findTotal = 0;
    std::int64_t outputBytes = 0;
    for (auto _ : state) {
        const double find = TimeFind();
        int in[2], out[2];
        if (pipe(in) != 0 || !OpenSink(sink, out[1], out[0]) || write(in[1], "yy", 2) != 2) {
            state.SkipWithError("no pipes");
            break;
        }
        close(in[1]);
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        std::thread drain(
            [&outputBytes, reader = out[0]] { outputBytes = Drain(reader, nullptr); });
        dup2(out[1], STDOUT_FILENO);
        close(out[1]);
        Run.SourcePath = B.Start;
        const Clock::time_point start = Clock::now();
        RunTargetSearch();
        const double search = SecondsSince(start);
        dup2(savedOutput, STDOUT_FILENO);
        drain.join();
        if (Run.SourcePath != B.Place) {
            state.SkipWithError("the search accepted another place");
            break;
        }
        state.SetIterationTime(search);
        searchTotal += search;
        findTotal += find;
    }
    CleanUp();
    CloseFile(PatchFile);
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(savedOutput);
    unsetenv("MENDRIX_SEARCH_ROOTS");
    state.counters["find_s"] = findTotal / static_cast<double>(state.iterations());
    state.counters["ratio"] = searchTotal / findTotal;
    state.counters["output_bytes"] = static_cast<double>(outputBytes);
}
BENCHMARK(BM_SearchInProcess)
    ->ArgName("terminal")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string ProgramPath() {
    if (const char* named = std::getenv("MENDRIX_BINARY"); named && *named) {
        return named;
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "mendrix")
        .string();
}

// The last directory that find lists is the last one the search enters: both walk depth first
// in the listing's order. The file placed there is found almost at the end of the search.
std::string LastDirectoryListed() {
    const std::string command = "find '" + B.Tree + "' -type d | tail -n 1";
    FILE* find = popen(command.c_str(), "r");
    char line[4096] = {};
    std::string last;
    while (find && std::fgets(line, sizeof line, find)) {
        last = line;
    }
    if (find) {
        pclose(find);
    }
    while (!last.empty() && last.back() == '\n') {
        last.pop_back();
    }
    return last;
}

bool MakeBench() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mendrix-search-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        return false;
    }
    B.Dir = pattern;
    B.Tree = B.Dir + "/tree/";
    B.Start = B.Dir + "/start";
    B.Patch = B.Dir + "/search.pat";
    B.Program = ProgramPath();
    std::filesystem::create_directories(B.Tree);
    std::filesystem::create_directories(B.Start);
    int budget = TreeDirectories - 1;  // the root counts as one
    MakeTree(B.Tree, 0, budget);
    WritePatch();
    B.Place = LastDirectoryListed();
    std::ofstream(B.Place + "/" + EntryName, std::ios::binary) << NewBytes;
    std::fprintf(stderr, "tree %s, place %s, program %s\n", B.Tree.c_str(), B.Place.c_str(),
                 B.Program.c_str());
    return !B.Place.empty();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!MakeBench()) {
        std::fprintf(stderr, "cannot make the tree\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(B.Dir);
    return 0;
}
