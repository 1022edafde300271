// Opening a 200 MB container: the body is copied into the buffered patch, which should run near the
// speed of the disk cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "container/patch_loading.h"
#include "filesupport/work_files.h"
#include "maker/container_writer.h"
#include "state/run_state.h"

namespace {

// Fits the signed 32-bit size field of a version record, whose limit is 2,147,483,647.
constexpr std::int32_t StreamBytes = 200 * 1000 * 1000;

// A single-file container whose one version carries 200 MB of stream bytes.
void WriteLargeContainer(const std::string& path) {
    ContainerRecords records;
    records.Header = MakePatchHeader(1, 0, 0);
    EntryRecords entry;
    entry.Header = FileEntryHeader{0, 0, 0, 1, 0};
    VersionRecords version;
    // Only the first of the five stream sizes is nonzero, and it must equal the length of the one
    // stream filled below.
    version.Record = VersionRecord{0, 0, {StreamBytes, 0, 0, 0, 0}, 0, 0, 1};
    version.Streams[ControlStream].resize(StreamBytes);
    std::mt19937 random(1);
    for (std::uint8_t& byte : version.Streams[ControlStream]) {
        byte = static_cast<std::uint8_t>(random());
    }
    entry.Versions.push_back(std::move(version));
    records.Entries.push_back(std::move(entry));
    const std::vector<std::uint8_t> container = WriteContainer(records);
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()),
               static_cast<std::streamsize>(container.size()));
}

void BM_OpenPatch(benchmark::State& state) {
    // A writable array, because mkdtemp puts the final name in place of the X's.
    char pattern[] = "/tmp/mendrix-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string patch = dir + "/large.pat";
    WriteLargeContainer(patch);
    const int null = open("/dev/null", O_RDWR);
    // Kept so that standard error can be restored after each opening, leaving the benchmark's own
    // messages visible.
    const int savedError = dup(2);
    // Any read from standard input now meets the end at once, so nothing can wait for a key.
    dup2(null, 0);
    ::Run.PatchPath = patch;
    ::Run.TempDir = dir + "/";
    for (auto _ : state) {
        dup2(null, 2);  // the opening messages
        OpenPatch();
        dup2(savedError, 2);
        // The next iteration opens the patch anew, so this one's state is released first; that
        // time is part of the measurement.
        CleanUp();
        CloseFile(PatchFile);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(StreamBytes));
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_OpenPatch)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same bytes copied with the system's cp, for comparison.
void BM_SystemCopy(benchmark::State& state) {
    char pattern[] = "/tmp/mendrix-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    WriteLargeContainer(dir + "/large.pat");
    // The copy is removed each time, so cp always creates a new file. The time includes starting
    // the shell, cp and rm, and && passes a failure of cp on to the status.
    const std::string command = "cp " + dir + "/large.pat " + dir + "/copy && rm " + dir + "/copy";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(StreamBytes));
    std::filesystem::remove_all(dir);
}

// The work happens in child processes, whose processor time is not this thread's, so only real
// time measures it.
BENCHMARK(BM_SystemCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
