// A tree patch's check and apply passes with and without its release manifest, in place and to a
// new path: what the manifest's copies, removals and execute bits cost beside the entries. The
// tree: 1,000 files of 8 KiB, 100 of them patched, 50 more that the new release no longer has.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "container/patch_loading.h"
#include "container/release_manifest.h"
#include "driver/run_patch.h"
#include "engine/entry_processing.h"
#include "filesupport/checksum.h"
#include "filesupport/work_files.h"
#include "maker/patch_maker.h"
#include "state/run_state.h"

namespace {

// The index of a file decides its role: 0 to 99 are patched, 100 to 999 stay as they are, and 1000
// to 1049 are gone from the new release.
constexpr int FileCount = 1000;
constexpr int PatchedCount = 100;
constexpr int GoneCount = 50;
constexpr std::size_t FileSize = 8192;

// Seeded with the file's index, so the files differ from each other but are the same in every run.
std::string Bytes(unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(FileSize, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// Spreads the files over 20 directories: file 37 is d17/f37.
std::string FileName(int i) {
    std::string name(1, 'd');
    name.append(std::to_string(i % 20)).append("/f").append(std::to_string(i));
    return name;
}

// Names in the patch and the manifest separate directories with a backslash, so d17/f37 becomes
// d17\f37.
std::string ContainerName(std::string name) {
    for (char& c : name) {
        c = c == '/' ? '\\' : c;
    }
    return name;
}

std::uint32_t ChecksumOf(const std::string& bytes) {
    return BufferChecksum(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0, 0);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Release {
    std::string Dir;
    std::vector<std::uint8_t> Patch;
    ReleaseManifest Manifest;
};

// Built on the first call and then shared by all four argument pairs, so the tree and the patch
// are made once. The tree serves as the master copy and is never patched itself.
const Release& TheRelease() {
    static const Release release = [] {
        Release r;
        char pattern[] = "/tmp/mendrix-bench-XXXXXX";
        r.Dir = mkdtemp(pattern);
        PatchDescription patch;
        for (int i = 0; i < FileCount + GoneCount; ++i) {
            const std::string old = Bytes(static_cast<unsigned>(i));
            WriteFile(r.Dir + "/tree/" + FileName(i), old);
            if (i >= FileCount) {
                // Only the first call adds the one old release; later calls leave it and its list
                // as they are.
                r.Manifest.OldReleases.resize(1);
                r.Manifest.OldReleases[0].Gone.push_back({ContainerName(FileName(i)),
                                                          static_cast<std::int64_t>(FileSize),
                                                          ChecksumOf(old)});
                continue;
            }
            std::string now = old;
            if (i < PatchedCount) {
                // Ten bytes replace ten, so a patched file keeps its size and FileSize holds for
                // every file in the manifest.
                now.replace(100, 10, "0123456789");
                PatchEntry entry;
                entry.Name = ContainerName(FileName(i));
                entry.NewBytes = now;
                entry.Timestamp = MakeDosTimestamp(2024, 1, 1, 12, 0, 0);
                entry.Versions.push_back({"", old, {}, nullptr});
                patch.Entries.push_back(entry);
            }
            // Unchanged files are listed too, with the checksum of their old bytes. The last value
            // is true for every tenth file, 100 in all, 10 of them patched.
            r.Manifest.Files.push_back({ContainerName(FileName(i)),
                                        static_cast<std::int64_t>(FileSize), ChecksumOf(now),
                                        i % 10 == 0});
        }
        // The patch is made without the manifest, which is why the benchmark has to supply it
        // after opening.
        r.Patch = MakePatch(patch);
        std::ofstream(r.Dir + "/update.pat", std::ios::binary)
            .write(reinterpret_cast<const char*>(r.Patch.data()),
                   static_cast<std::streamsize>(r.Patch.size()));
        return r;
    }();
    return release;
}

// Arguments: whether the manifest is loaded, whether the run goes to a new path.
void BM_TreeApply(benchmark::State& state) {
    const Release& release = TheRelease();
    const bool withManifest = state.range(0) != 0;
    const bool newPath = state.range(1) != 0;
    const int null = open("/dev/null", O_RDWR);
    const int savedOutput = dup(1);
    const int savedError = dup(2);
    dup2(null, 0);
    namespace fs = std::filesystem;
    for (auto _ : state) {
        // Applying in place changes the tree, so each iteration gets a fresh copy, and making it
        // is left out of the time.
        state.PauseTiming();
        fs::remove_all(release.Dir + "/app");
        fs::remove_all(release.Dir + "/new");
        fs::copy(release.Dir + "/tree", release.Dir + "/app", fs::copy_options::recursive);
        fs::create_directories(release.Dir + "/tmp");
        ResetRun();
        Run.PatchPath = release.Dir + "/update.pat";
        Run.SourcePath = release.Dir + "/app";
        // In place the target is the source directory; otherwise it is a directory that was just
        // removed and does not exist yet.
        Run.TargetPath = release.Dir + (newPath ? "/new" : "/app");
        Run.TempDir = release.Dir + "/tmp/";
        dup2(null, 1);
        dup2(null, 2);
        state.ResumeTiming();
        OpenPatch();
        // Copied whether or not it is used, so the cost of the copy is in both settings and only
        // the flag below tells them apart.
        LoadedManifest = release.Manifest;
        ManifestLoaded = withManifest;
        const bool checked = ProcessEntries(Pass::Check);
        // The apply pass runs only after a successful check; both are timed, along with opening
        // and cleaning up.
        const bool applied = checked && ProcessEntries(Pass::Apply);
        CleanUp();
        CloseFile(PatchFile);
        state.PauseTiming();
        // Output is restored before the result is looked at, so that the library's reports are not
        // lost in /dev/null.
        dup2(savedOutput, 1);
        dup2(savedError, 2);
        if (!applied) {
            state.SkipWithError("the patch did not apply");
        }
        state.ResumeTiming();
    }
    // The flag is global, so it is cleared rather than left on after the last iteration.
    ManifestLoaded = false;
    close(null);
}
// The iteration count is fixed because the untimed copying of 1,050 files comes with each one, and
// a count chosen from the timed part alone could make the run long.
BENCHMARK(BM_TreeApply)
    ->ArgNames({"manifest", "new_path"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
