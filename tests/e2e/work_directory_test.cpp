// The run's work directory in a temporary directory that others may write in: what the check pass
// verified and keeps there is what the apply pass installs, whatever happens to the directory's
// name meanwhile. (Runs of POSIX processes that wait at a question, with rename(2) between.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/run_fixture.h"

namespace {

// Waits until the file holds the text; false after 20 seconds.
bool AwaitText(const std::string& path, const std::string& text) {
    for (int waited = 0; waited < 2000; ++waited) {
        if (ReadFileBytes(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The run searches for the tree, checks it (keeping every result) and then waits at its offer;
// meanwhile its work directory is renamed away and another put at its name, holding files of the
// work files' names. Accepted, the run installs what it verified, and removes nothing of the other
// directory.
TEST(WorkDirectory, ASwappedWorkDirectoryNeverReachesTheTree) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "a POSIX process held at a question";
    }
    ScratchDirectory scratch;
    const PatchDescription patch = SmallDirectoryPatch();
    const std::string patchPath = WriteRunPatch(patch, scratch / "p.pat");
    PlaceOldTree(patch, scratch / "root/app");
    MakeDirectories(scratch / "shared");
    MakeDirectories(scratch / "empty");
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string outPath = scratch / "out";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input[0], 0);
        dup2(out, 1);
        dup2(out, 2);
        close(input[1]);
        if (chdir((scratch / "empty").c_str()) != 0) {
            _exit(127);
        }
        setenv("TMPDIR", (scratch / "shared").c_str(), 1);
        setenv("MENDRIX_SEARCH_ROOTS", (scratch / "root").c_str(), 1);
        setenv("TZ", "UTC", 1);
        ExecuteProgram(MENDRIX_BINARY, {"-auto", patchPath});
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], "y", 1), 1);  // search the disks
    const bool offered = AwaitText(outPath, OfferQuestion(ShownPath(scratch / "root/app")));

    std::string work;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "shared")) {
        work = entry.path().string();
    }
    ASSERT_FALSE(work.empty());
    ASSERT_EQ(rename(work.c_str(), (scratch / "shared/gone").c_str()), 0);
    MakeDirectories(work);
    for (int n = 0; n <= 40; ++n) {
        WriteFileBytes(work + "/VNX" + std::to_string(n) + ".tmp", "EVIL");
    }
    ASSERT_EQ(write(input[1], "y", 1), 1);  // apply here
    close(input[1]);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_TRUE(offered) << ReadFileBytes(outPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(outPath);
    ExpectPatchedTree(patch, scratch / "root/app");
    for (int n = 0; n <= 40; ++n) {
        EXPECT_EQ(ReadFileBytes(work + "/VNX" + std::to_string(n) + ".tmp"), "EVIL") << n;
    }
    EXPECT_EQ(ListTree(scratch / "shared/gone"), std::vector<std::string>{});
}

}  // namespace
