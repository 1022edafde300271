// Throughput of the file checksum over a page-cached file, beside reading the same file without
// checksumming, and of the register update over memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filesupport/checksum.h"
#include "filesupport/crc_kernel.h"
#include "filesupport/file_handle.h"

namespace {

// A multiple of both the 16 MiB chunk it is written with and PieceSize: 16 writes fill the file
// and 1,024 reads of 256 KiB cover it, so neither loop overshoots the size used for the reported
// throughput.
constexpr std::int64_t FileSize = 256 * 1024 * 1024;
// The piece size the checksum reads with, so that the baseline makes the same system calls.
constexpr std::int64_t PieceSize = 256 * 1024;

// Set by CreateBenchFile before the benchmarks run; both file benchmarks open this path.
std::string BenchFilePath;

// The seed is fixed, so every run measures the same bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t length) {
    std::mt19937_64 random(1);
    std::vector<std::uint8_t> bytes(length);
    // Whole 8-byte words only: for a length that is not a multiple of 8 the last bytes stay zero,
    // so a length of 20 would leave bytes 16 to 19 at zero. The lengths used here are all
    // multiples of 8.
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
        const std::uint64_t word = random();
        for (int k = 0; k < 8; ++k) {
            // The low byte goes first whatever the byte order of the machine, which keeps the data
            // the same everywhere.
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    return bytes;
}

// The directory must exist already, because opening the stream does not create it.
bool CreateBenchFile(const std::filesystem::path& directory) {
    BenchFilePath = (directory / "checksum_bench.bin").string();
    const std::vector<std::uint8_t> chunk = RandomBytes(16 * 1024 * 1024);
    std::ofstream out(BenchFilePath, std::ios::binary);
    // The same random chunk is repeated, so that making the file needs only 16 MiB of memory.
    for (std::int64_t written = 0; written < FileSize;
         written += static_cast<std::int64_t>(chunk.size())) {
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size()));
    }
    // A stream stays failed once an open or a write has failed, so this one test covers the whole
    // loop as well as the flush.
    return static_cast<bool>(out.flush());
}

void BM_FileChecksum(benchmark::State& state) {
    FileHandle file;
    if (!OpenForReading(BenchFilePath, file)) {
        state.SkipWithError("cannot open the file");
        return;
    }
    FileChecksum(file, 0, 0);  // brings the file into the page cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileChecksum(file, 0, 0));
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
    CloseFile(file);
}
// Real time, so that waiting for the system's reads counts towards the rate and not just this
// thread's processor time.
BENCHMARK(BM_FileChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileReadOnly(benchmark::State& state) {
    // Static, to keep 256 KiB off the stack.
    static std::uint8_t buffer[PieceSize];
    FileHandle file;
    if (!OpenForReading(BenchFilePath, file)) {
        state.SkipWithError("cannot open the file");
        return;
    }
    for (auto _ : state) {
        // The reads of the iteration before ended at the end of the file, so each one has to start
        // over.
        SetFilePosition(file, 0);
        for (std::int64_t left = FileSize; left > 0; left -= PieceSize) {
            ReadBlock(file, buffer, PieceSize);
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
    CloseFile(file);
}
BENCHMARK(BM_FileReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CrcUpdate(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Each iteration starts from the same register, and the result is kept alive so that the
        // compiler cannot drop the call.
        benchmark::DoNotOptimize(
            CrcUpdate(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0xFFFFFFFF));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CrcUpdate)->Arg(256)->Arg(4 * 1024)->Arg(PieceSize)->Arg(64 * 1024 * 1024);

// Each kernel on its own, first argument the kernel: the sliced one is what processors without
// carry-less multiplication use, the 16-byte folding one what those without its wide form use.
void BM_CrcKernel(benchmark::State& state) {
    // The benchmark argument is the enumerator's number, as the registration below casts it.
    const auto kernel = static_cast<CrcKernel>(state.range(0));
    if (!CrcKernelAvailable(kernel)) {
        state.SkipWithError("this processor does not run the kernel");
        return;
    }
    const std::vector<std::uint8_t> bytes = RandomBytes(static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(CrcUpdateWith(kernel, bytes.data(), bytes.size(), 0xFFFFFFFF));
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_CrcKernel)
    ->ArgNames({"kernel", "bytes"})
    ->Args({static_cast<int>(CrcKernel::Sliced), PieceSize})
    ->Args({static_cast<int>(CrcKernel::Folded), PieceSize})
    ->Args({static_cast<int>(CrcKernel::WideFolded), PieceSize});

// One table step per byte: the plain loop the kernels replace.
void BM_CrcUpdateByteLoop(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::uint32_t crc = 0xFFFFFFFF;
        for (std::uint8_t byte : bytes) {
            // Each step needs the register left by the byte before it, so the bytes are taken
            // strictly one after another.
            crc = CrcUpdateByte(byte, crc);
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CrcUpdateByteLoop)->Arg(PieceSize);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::error_code error;
    // The random suffix keeps runs started at the same time in separate directories.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path(error) /
        ("mendrix_checksum_bench_" + std::to_string(std::random_device{}()));
    if (!std::filesystem::create_directory(directory, error) || !CreateBenchFile(directory)) {
        std::fprintf(stderr, "cannot create the benchmark file in %s\n", directory.c_str());
        std::filesystem::remove_all(directory, error);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code this does not throw, so a failed removal leaves the exit status at 0.
    std::filesystem::remove_all(directory, error);
    return 0;
}
