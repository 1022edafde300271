// A delta that would write more than the version it produces, run through the whole program: the
// run ends as a corrupted patch at the first such operation, in test mode too, with the target
// unchanged and nothing left in the temporary directory.
#include <gtest/gtest.h>

#include "support/containers.h"
#include "support/test_support.h"

namespace {

TEST(BoundedDecoding, OutputBombEndsAtOnceAsCorrupted) {
    const OutputBomb bomb = MakeOutputBomb(3);
    ScratchDirectory dir;
    WriteFileBytes(dir / "bomb.pat", bomb.Container);
    for (const bool testMode : {true, false}) {
        SCOPED_TRACE(testMode ? "-t" : "applying");
        WriteFileBytes(dir / "target.bin", bomb.OldBytes);
        std::vector<std::string> arguments = {dir / "bomb.pat", dir / "target.bin"};
        if (testMode) {
            arguments.insert(arguments.begin(), "-t");
        }
        const ProcessResult result = RunProgram(arguments);
        EXPECT_EQ(result.Status, 1);
        EXPECT_TRUE(result.Err.ends_with(ProgramLines("\nError, patch is corrupted!\n")))
            << result.Err;
        EXPECT_TRUE(result.TempLeftovers.empty());
        EXPECT_TRUE(ReadFileBytes(dir / "target.bin") == bomb.OldBytes);
    }
}

// The room of an operation is checked before any of its bytes is written: a file size limit just
// above the size of the version is never met, and the run ends as a corrupted patch rather than as
// a failed write.
TEST(BoundedDecoding, OutputBombStopsBeforeItsFirstOversizedWrite) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "a file size limit is no Windows notion: Wine dies of SIGXFSZ";
    }
    const OutputBomb bomb = MakeOutputBomb(1);
    ScratchDirectory dir;
    WriteFileBytes(dir / "bomb.pat", bomb.Container);
    WriteFileBytes(dir / "target.bin", bomb.OldBytes);
    constexpr int LimitKiB = (16 << 10) + 64;  // the declared size, 16 MiB, and a little
    ProcessOptions options;
    options.Program = "/bin/bash";
    const ProcessResult result =
        RunProgram({"-c", "ulimit -f " + std::to_string(LimitKiB) + "; exec \"$0\" \"$@\"",
                    MENDRIX_BINARY, dir / "bomb.pat", dir / "target.bin"},
                   options);
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(result.Err.ends_with(ProgramLines("\nError, patch is corrupted!\n"))) << result.Err;
    EXPECT_TRUE(result.TempLeftovers.empty());
    EXPECT_TRUE(ReadFileBytes(dir / "target.bin") == bomb.OldBytes);
}

}  // namespace
