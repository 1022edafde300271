// Speed and memory of the delta decoder and encoder on a realistic pair of 256 MiB files (the new
// one mostly copied from the old, with scattered edits), beside xdelta3 -e -9 on the same pair,
// and of the decoder on a dense pair of 32 MiB, edited every few hundred bytes as a rebuilt program
// is, whose many short copies and tails measure the decoder's cost per operation.
// Every measured run is a process of its own, so that its peak resident memory is its own; the
// benchmark process only starts them and reports their figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "container/entry_header.h"
#include "container/patch_loading.h"
#include "container/patch_reading.h"
#include "engine/delta_decoder.h"
#include "filesupport/file_operations.h"
#include "filesupport/work_files.h"
#include "maker/container_writer.h"
#include "maker/delta_encoder.h"
#include "state/run_state.h"

// Runs in two roles from one executable. As the parent it registers the benchmarks, which start
// children through RunChild, either this program again with --child or xdelta3, and pass the time
// they get back to the library as manual time. As a child it carries out one command through
// RunChildCommand and, when encoding or decoding, prints its figures on standard output for the
// parent to parse. The files in Directory build on each other: the pair comes first, then the
// patch, then decoding. EnsurePair and EnsurePatch make them on first need and keep the result for
// later benchmarks.
extern char** environ;

namespace {

// A pair's files are PREFIX old.bin, PREFIX new.bin and PREFIX patch.vnx.
struct PairKind {
    const char* Name;  // of the child command's argument
    const char* Prefix;
    std::size_t Size;
    bool Rebuilt;  // edited as RebuiltVersion does, else as NextVersion does
};
constexpr PairKind EditedPair{"edited", "", std::size_t{256} << 20, false};
constexpr PairKind DensePair{"dense", "dense-", std::size_t{32} << 20, true};

const PairKind& PairNamed(const std::string& name) {
    return name == DensePair.Name ? DensePair : EditedPair;
}
constexpr double MiB = 1024.0 * 1024.0;

std::string SelfPath;
std::string Directory;

std::string PathIn(const std::string& name) {
    return Directory + "/" + name;
}

std::string PairPath(const PairKind& pair, const std::string& name) {
    return PathIn(pair.Prefix + name);
}

// A fast deterministic generator: the data must be the same from run to run.
struct SplitMix {
    std::uint64_t State;
    std::uint64_t Next() {
        std::uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
};

// Names made of syllables, as in the string tables of a program.
std::vector<std::string> Vocabulary(SplitMix& random) {
    static const char* const syllables[] = {
        "set", "up", "con", "fig", "er", "ror", "file", "path", "ver", "sion", "win", "dow",
        "val", "ue", "in",  "dex", "op", "en",  "clo",  "se",   "re",  "ad",   "ta",  "ble"};
    std::vector<std::string> words(4096);
    for (std::string& word : words) {
        // Two to four syllables, so a word is never empty and has a first letter to capitalise:
        // set and up become Setup.
        for (std::size_t n = 2 + random.Below(3); n > 0; --n) {
            word += syllables[random.Below(std::size(syllables))];
        }
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    }
    return words;
}

// Looks like an installed program: code with a skewed byte distribution, tables of addresses,
// strings, and padding.
std::string ProgramLikeBytes(std::size_t size, SplitMix& random) {
    const std::vector<std::string> words = Vocabulary(random);
    std::string bytes;
    // The loop stops at the first block that reaches the size, and a block is less than 17 KiB, so
    // this room covers the overrun without another allocation.
    bytes.reserve(size + 65536);
    while (bytes.size() < size) {
        const std::size_t kind = random.Below(20);
        const std::size_t length = 256 + random.Below(16384);
        if (kind < 10) {
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint64_t r = random.Next();
                // Three bytes in four fall in 0 to 47, the fourth can be anything: for r = 0x3105
                // the low bits are 1, so the byte is 0x31 % 48 = 1.
                bytes.push_back(static_cast<char>((r & 3) != 0 ? (r >> 8) % 48 : r >> 16));
            }
        } else if (kind < 14) {
            std::uint32_t address = static_cast<std::uint32_t>(random.Next()) & 0x00FFFFF0u;
            for (std::size_t i = 0; i < length / 4; ++i, address += 4 + random.Below(3) * 4) {
                bytes.append(reinterpret_cast<const char*>(&address), 4);
            }
        } else if (kind < 17) {
            for (const std::size_t end = bytes.size() + length; bytes.size() < end;) {
                bytes += words[random.Below(words.size())];
                bytes.push_back(random.Below(4) == 0 ? '\0' : ' ');
            }
        } else {
            bytes.append(length, '\0');
        }
    }
    bytes.resize(size);
    return bytes;
}

// The next version: mostly the old bytes, with about one edit per 64 KiB: patched addresses,
// inserted, deleted and rewritten runs, and blocks moved in from elsewhere.
std::string NextVersion(const std::string& old, SplitMix& random) {
    std::string next;
    next.reserve(old.size() + (1 << 20));
    std::size_t cursor = 0;
    while (cursor < old.size()) {
        const std::size_t stretch = std::min(old.size() - cursor, 1 + random.Below(131072));
        next.append(old, cursor, stretch);
        cursor += stretch;
        // May be zero after the last stretch; edits that consume old bytes then do nothing, while
        // insertions can still add to the end.
        const std::size_t left = old.size() - cursor;
        const std::size_t kind = random.Below(10);
        if (kind < 5) {
            for (std::size_t i = 0, n = std::min(left, 1 + random.Below(8)); i < n; ++i) {
                // Adding 1 to 255 modulo 256 can never give the old byte back, so each patched
                // byte really differs: 0x10 plus 255 becomes 0x0F.
                next.push_back(static_cast<char>(old[cursor++] + 1 + random.Below(255)));
            }
        } else if (kind < 6) {
            // A pure insertion: the cursor stays, so no old byte is lost and those that follow are
            // shifted.
            for (std::size_t n = 1 + random.Below(400); n > 0; --n) {
                next.push_back(static_cast<char>(random.Next()));
            }
        } else if (kind < 7) {
            cursor += std::min(left, 1 + random.Below(400));
        } else if (kind < 8) {
            const std::size_t length = 1024 + random.Below(16384);
            // The block is inserted, as the cursor stays. The old data must be longer than the
            // longest block, 17407 bytes, or the subtraction would give zero or wrap around.
            next.append(old, random.Below(old.size() - length), length);
        } else {
            for (std::size_t n = std::min(left, 100 + random.Below(2000)); n > 0; --n, ++cursor) {
                next.push_back(static_cast<char>(random.Next()));
            }
        }
    }
    return next;
}

// A rebuilt program: the old bytes with a few of them changed after every stretch of up to 256, as
// moved addresses change them, and now and then a few bytes inserted or left out.
std::string RebuiltVersion(const std::string& old, SplitMix& random) {
    std::string next;
    next.reserve(old.size() + (1 << 20));
    std::size_t cursor = 0;
    while (cursor < old.size()) {
        const std::size_t stretch = std::min(old.size() - cursor, 1 + random.Below(256));
        next.append(old, cursor, stretch);
        cursor += stretch;
        const std::size_t left = old.size() - cursor;
        const std::size_t kind = random.Below(16);
        if (kind < 14) {
            for (std::size_t i = 0, n = std::min(left, 1 + random.Below(4)); i < n; ++i) {
                next.push_back(static_cast<char>(old[cursor++] + 1 + random.Below(255)));
            }
        } else if (kind < 15) {
            for (std::size_t n = 1 + random.Below(16); n > 0; --n) {
                next.push_back(static_cast<char>(random.Next()));
            }
        } else {
            cursor += std::min(left, 1 + random.Below(16));
        }
    }
    return next;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteWhole(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Child: writes the pair's old.bin and new.bin.
int GeneratePair(const PairKind& pair) {
    SplitMix random{20260501};
    const std::string old = ProgramLikeBytes(pair.Size, random);
    const std::string next = pair.Rebuilt ? RebuiltVersion(old, random) : NextVersion(old, random);
    WriteWhole(PairPath(pair, "old.bin"), old.data(), old.size());
    WriteWhole(PairPath(pair, "new.bin"), next.data(), next.size());
    return 0;
}

// Child: encodes the pair into a single-file patch; prints the encoding time and the patch size.
int EncodePair(const PairKind& pair) {
    const std::string old = ReadWhole(PairPath(pair, "old.bin"));
    const std::string next = ReadWhole(PairPath(pair, "new.bin"));
    const auto start = std::chrono::steady_clock::now();
    VersionRecords delta = EncodeDelta(BytesOf(old), BytesOf(next), {}, {});
    const double seconds = SecondsSince(start);
    ContainerRecords records;
    records.Header = MakePatchHeader(1, 0, 0);
    EntryRecords entry;
    entry.Header.NewChecksum = BytesChecksum(BytesOf(next), {});
    entry.Header.NewSize = static_cast<std::int32_t>(next.size());
    entry.Header.VersionCount = 1;
    entry.Versions.push_back(std::move(delta));
    records.Entries.push_back(std::move(entry));
    const std::vector<std::uint8_t> patch = WriteContainer(records);
    WriteWhole(PairPath(pair, "patch.vnx"), patch.data(), patch.size());
    std::printf("%.6f %zu\n", seconds, patch.size());
    return 0;
}

// Child: decodes the patch's one version from old.bin, once to bring the files into the page cache
// and then `rounds` times; prints the fastest round.
int DecodePatch(const PairKind& pair, bool verifySource, int rounds) {
    Run.TempDir = PathIn("tmp/");
    Run.PatchPath = PairPath(pair, "patch.vnx");
    std::filesystem::create_directories(Run.TempDir);
    OpenPatch();
    SetPatchReadPosition(EntriesStart);
    ReadEntryHeader();
    const VersionSlot& version = CurrentEntry.Versions[0];
    double best = 1e30;
    for (int round = 0; round <= rounds; ++round) {
        std::string output;
        const auto start = std::chrono::steady_clock::now();
        if (!ApplyVersionStep(version.Record, version.DataOffset, PairPath(pair, "old.bin"),
                              version.Window, CurrentEntry.Header.NewSize, false, verifySource,
                              output)) {
            return 1;
        }
        const double seconds = SecondsSince(start);
        ForgetStepOutput(output);
        TryDeleteFile(output);
        if (round > 0) {
            best = std::min(best, seconds);
        }
    }
    CleanUp();
    std::printf("%.6f\n", best);
    return 0;
}

struct ChildRun {
    bool Ok = false;
    double WallSeconds = 0;
    double PeakResidentMiB = 0;
    std::string Out;
};

// Runs a program with standard input from /dev/null and its standard output captured; its own
// resource use comes back from wait4.
ChildRun RunChild(const std::vector<std::string>& arguments) {
    ChildRun run;
    const std::string outPath = PathIn("child.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, PathIn("child.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.WallSeconds = SecondsSince(start);
    run.PeakResidentMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.Out = ReadWhole(outPath);
    return run;
}

bool EnsurePair(const PairKind& pair) {
    return std::filesystem::exists(PairPath(pair, "new.bin")) ||
           RunChild({SelfPath, "--child", Directory, "generate", pair.Name}).Ok;
}

struct EncodeFigures {
    bool Ok = false;
    double Seconds = 0;
    double PeakResidentMiB = 0;
    double PatchBytes = 0;
};

EncodeFigures EncodePatchOnce(const PairKind& pair) {
    EncodeFigures f;
    if (!EnsurePair(pair)) {
        return f;
    }
    const ChildRun run = RunChild({SelfPath, "--child", Directory, "encode", pair.Name});
    std::istringstream(run.Out) >> f.Seconds >> f.PatchBytes;
    f.Ok = run.Ok;
    f.PeakResidentMiB = run.PeakResidentMiB;
    return f;
}

const EncodeFigures& EnsurePatch(const PairKind& pair) {
    if (&pair == &DensePair) {
        static const EncodeFigures dense = EncodePatchOnce(DensePair);
        return dense;
    }
    static const EncodeFigures edited = EncodePatchOnce(EditedPair);
    return edited;
}

void BM_EncodeDelta(benchmark::State& state) {
    const EncodeFigures& figures = EnsurePatch(EditedPair);
    if (!figures.Ok) {
        state.SkipWithError("encoding failed");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(figures.Seconds);
    }
    state.counters["new_MiB"] =
        static_cast<double>(std::filesystem::file_size(PathIn("new.bin"))) / MiB;
    state.counters["patch_KiB"] = figures.PatchBytes / 1024.0;
    state.counters["peak_RSS_MiB"] = figures.PeakResidentMiB;
}

void Decode(benchmark::State& state, const PairKind& pair, bool verifySource) {
    if (!EnsurePatch(pair).Ok) {
        state.SkipWithError("no patch");
        return;
    }
    const ChildRun run = RunChild({SelfPath, "--child", Directory,
                                   verifySource ? "decode-verifying" : "decode", pair.Name, "5"});
    double seconds = 0;
    std::istringstream(run.Out) >> seconds;
    if (!run.Ok || seconds <= 0) {
        state.SkipWithError("decoding failed");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(seconds);
    }
    const double outputBytes =
        static_cast<double>(std::filesystem::file_size(PairPath(pair, "new.bin")));
    state.counters["output_MB_per_s"] = outputBytes / seconds / 1e6;
    state.counters["peak_RSS_MiB"] = run.PeakResidentMiB;
}

void BM_DecodeDelta(benchmark::State& state) {
    Decode(state, EditedPair, false);
}

// The first step of a chain also checks the whole source before decoding.
void BM_DecodeDeltaVerifyingSource(benchmark::State& state) {
    Decode(state, EditedPair, true);
}

void BM_DecodeDenseDelta(benchmark::State& state) {
    Decode(state, DensePair, true);
}

void BM_Xdelta3Encode(benchmark::State& state) {
    if (!EnsurePair(EditedPair)) {
        state.SkipWithError("no pair");
        return;
    }
    const ChildRun run = RunChild({"xdelta3", "-e", "-9", "-f", "-s", PathIn("old.bin"),
                                   PathIn("new.bin"), PathIn("patch.xd3")});
    if (!run.Ok) {
        state.SkipWithError("xdelta3 is not installed or failed");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(run.WallSeconds);
    }
    state.counters["patch_KiB"] =
        static_cast<double>(std::filesystem::file_size(PathIn("patch.xd3"))) / 1024.0;
    state.counters["peak_RSS_MiB"] = run.PeakResidentMiB;
}

void BM_Xdelta3Decode(benchmark::State& state) {
    if (!std::filesystem::exists(PathIn("patch.xd3"))) {
        state.SkipWithError("no xdelta3 patch");
        return;
    }
    const ChildRun run = RunChild(
        {"xdelta3", "-d", "-f", "-s", PathIn("old.bin"), PathIn("patch.xd3"), PathIn("xd3.out")});
    if (!run.Ok) {
        state.SkipWithError("xdelta3 failed");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(run.WallSeconds);
    }
    state.counters["output_MB_per_s"] =
        static_cast<double>(std::filesystem::file_size(PathIn("xd3.out"))) / run.WallSeconds / 1e6;
    state.counters["peak_RSS_MiB"] = run.PeakResidentMiB;
    std::filesystem::remove(PathIn("xd3.out"));
}

BENCHMARK(BM_EncodeDelta)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDelta)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDeltaVerifyingSource)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDenseDelta)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xdelta3Encode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xdelta3Decode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int RunChildCommand(const std::string& command, char** rest) {
    if (rest[0] == nullptr) {
        return 2;
    }
    const PairKind& pair = PairNamed(rest[0]);
    if (command == "generate") {
        return GeneratePair(pair);
    }
    if (command == "encode") {
        return EncodePair(pair);
    }
    if ((command == "decode" || command == "decode-verifying") && rest[1] != nullptr) {
        return DecodePatch(pair, command == "decode-verifying", std::atoi(rest[1]));
    }
    return 2;
}

}  // namespace

// delta_bench [benchmark options]; the files live in a directory below TMPDIR that is removed at
// the end. Internally: delta_bench --child DIRECTORY COMMAND PAIR [ROUNDS].
int main(int argc, char** argv) {
    SelfPath = std::filesystem::canonical("/proc/self/exe").string();
    // Tested before the library sees the arguments and before a directory is made, so a child
    // neither parses benchmark options nor removes the parent's files.
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        Directory = argv[2];
        return RunChildCommand(argv[3], argv + 4);
    }
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; the process id keeps simultaneous runs apart.
    Directory = std::string(tmp && *tmp ? tmp : "/tmp") + "/mendrix-delta-bench-" +
                std::to_string(getpid());
    std::filesystem::create_directories(Directory);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Directory);
    return 0;
}
