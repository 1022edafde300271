// The scratch place, the run of one input with its fatal end turned into a jump back, and the
// checks that every input must pass.
#include "fuzz_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/run_patch.h"
#include "platform/posix/posix_process_end.h"
#include "scratch_tree.h"

FuzzPlace Place;

namespace {

namespace fs = std::filesystem;

// A decoding that writes without bound then fails as a write, quickly, instead of filling the
// disk; far above anything the seeds or the scratch tree need.
constexpr rlim_t FileSizeCap = rlim_t{64} << 20;

struct SeenEntry {
    std::string Name;
    bool IsDirectory = false;
    std::string Bytes;
    fs::file_time_type Modified;
    fs::perms Permissions = fs::perms::none;

    bool operator==(const SeenEntry&) const = default;
};

// Every entry below dir, links not followed; names relative to dir. Directories are listed without
// their time, which the work below them changes.
std::vector<SeenEntry> Snapshot(const std::string& dir, const std::vector<std::string>& skipped) {
    std::vector<SeenEntry> seen;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        SeenEntry entry;
        entry.Name = it->path().string().substr(dir.size() + 1);
        bool skip = false;
        for (const std::string& name : skipped) {
            skip = skip || entry.Name == name;
        }
        const fs::file_status status = it->symlink_status(error);
        entry.IsDirectory = fs::is_directory(status);
        if (skip && entry.IsDirectory) {
            it.disable_recursion_pending();
        }
        if (skip) {
            continue;
        }
        entry.Permissions = status.permissions();
        if (fs::is_symlink(status)) {
            entry.Bytes = fs::read_symlink(it->path(), error).string();
        } else if (!entry.IsDirectory) {
            std::ifstream in(it->path(), std::ios::binary);
            entry.Bytes.assign(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
            entry.Modified = fs::last_write_time(it->path(), error);
        }
        seen.push_back(entry);
    }
    std::sort(seen.begin(), seen.end(),
              [](const SeenEntry& a, const SeenEntry& b) { return a.Name < b.Name; });
    return seen;
}

// TMPDIR as the process was given it: the processes libFuzzer starts inherit it, and make their
// scratch places beside this one, not in this one's temporary directory.
std::string GivenTmpDir;

std::vector<SeenEntry> OutsideSeen;
std::vector<SeenEntry> TreeSeen;

std::vector<SeenEntry> SnapshotOutside() {
    return Snapshot(Place.Root, {"tree", "tmp", fs::path(Place.PatchPath).filename().string()});
}

void RedirectToDevNull(int descriptor, int mode) {
    const int null = open("/dev/null", mode);
    dup2(null, descriptor);
    close(null);
}

// Descriptors that lead into the scratch place: whatever the run left open on its way out.
void CloseDescriptorsIntoPlace() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return;
    }
    std::vector<int> leftovers;
    while (const dirent* entry = readdir(fds)) {
        const int fd = atoi(entry->d_name);
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (fd > 2 && fd != dirfd(fds) && length > 0 &&
            std::string(target, static_cast<std::size_t>(length)).rfind(Place.Root, 0) == 0) {
            leftovers.push_back(fd);
        }
    }
    closedir(fds);
    for (int fd : leftovers) {
        close(fd);
    }
}

void RestoreGivenTmpDir() {
    if (GivenTmpDir.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", GivenTmpDir.c_str(), 1);
    }
}

void FinishRun() {
    platform::EndProcessJump = nullptr;
    RestoreGivenTmpDir();
}

void RemovePlace() {
    std::error_code ignored;
    fs::remove_all(Place.Root, ignored);
}

}  // namespace

// A fatal end jumps back over the frames of the run without running their destructors, so what they
// held stays allocated: leaks are no finding here.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareFuzzPlace();
    return 0;
}

void ReportFinding(const std::string& what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void PrepareFuzzPlace() {
    const char* base = getenv("TMPDIR");
    GivenTmpDir = base != nullptr ? base : "";
    std::string pattern =
        (GivenTmpDir.empty() ? std::string("/tmp") : GivenTmpDir) + "/mendrix-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ReportFinding("cannot create the scratch place");
    }
    Place.Root = fs::canonical(pattern).string();
    Place.TempDir = Place.Root + "/tmp";
    Place.Tree = Place.Root + "/tree";
    Place.PatchPath = Place.Root + "/input.pat";
    fs::create_directory(Place.TempDir);
    fs::create_directory(Place.Tree);
    fs::create_directories(Place.Root + "/sibling/deeper");
    WriteScratchFile(Place.Root + "/sibling/kept.txt", "kept beside the tree\n");
    WriteScratchFile(Place.Root + "/sibling/deeper/readme.txt", "not the tree's readme\n");
    WriteScratchFile(Place.Root + "/beside.txt", "a file beside the tree\n");
    atexit(RemovePlace);

    RedirectToDevNull(STDIN_FILENO, O_RDONLY);
    RedirectToDevNull(STDOUT_FILENO, O_WRONLY);
    const rlimit cap = {FileSizeCap, FileSizeCap};
    setrlimit(RLIMIT_FSIZE, &cap);
    OutsideSeen = SnapshotOutside();
}

bool RunUntilEnd(void (*body)()) {
    // A write past the size cap must fail as a write does. libFuzzer installs a handler of its own
    // for the signal after the initialisation, so it is ignored anew before every run.
    signal(SIGXFSZ, SIG_IGN);
    setenv("TMPDIR", Place.TempDir.c_str(), 1);
    std::jmp_buf end;
    platform::EndProcessJump = &end;
    if (setjmp(end) != 0) {
        FinishRun();
        return true;
    }
    body();
    FinishRun();
    return false;
}

void CheckAfterRun() {
    std::error_code error;
    if (!fs::is_empty(Place.TempDir, error) || error) {
        std::string left;
        for (const fs::directory_entry& entry : fs::directory_iterator(Place.TempDir, error)) {
            left += " " + entry.path().filename().string();
        }
        ReportFinding("left in the temporary directory:" + left);
    }
    if (SnapshotOutside() != OutsideSeen) {
        ReportFinding("something outside the tree appeared or changed");
    }
    ResetRun();
    CloseDescriptorsIntoPlace();
}

void WriteScratchFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out) {
        ReportFinding("cannot write " + path);
    }
}

void WriteScratchFile(const std::string& path, const std::string& bytes) {
    WriteScratchFile(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void RebuildScratchTree() {
    std::error_code error;
    fs::remove_all(Place.Tree, error);
    fs::create_directory(Place.Tree, error);
    for (const ScratchFile& file : ScratchTreeFiles()) {
        const std::string path = Place.Tree + "/" + file.Name;
        fs::create_directories(fs::path(path).parent_path(), error);
        WriteScratchFile(path, file.Bytes);
    }
    // Links that lead out of the tree: to a directory beside it, and to a file that does not exist
    // there. Nothing may ever be read or written through them.
    fs::create_directory_symlink("../sibling", Place.Tree + "/linked", error);
    fs::create_symlink("../sibling/created.txt", Place.Tree + "/dangling.txt", error);
    TreeSeen = Snapshot(Place.Tree, {});
}

void CheckTreeUnchanged() {
    if (Snapshot(Place.Tree, {}) != TreeSeen) {
        ReportFinding("a check pass changed the tree");
    }
}
