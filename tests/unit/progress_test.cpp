// File progress: shown on a terminal only, only after about a second, rewritten in place, and
// erased before the result; nothing of it reaches a file.
#include "console/progress.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "console/messages.h"
#include "platform/platform.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

constexpr std::int64_t MiB = 1 << 20;

// A clock that moves on by 300 ms at every reading.
std::uint32_t FakeNow = 0;
std::uint32_t ReadFakeClock() {
    const std::uint32_t reading = FakeNow;
    FakeNow += 300;
    return reading;
}

// The slave side of a raw pseudo-terminal stands in as standard output.
class TerminalOutput : public testing::Test {
  protected:
    void SetUp() override {
        terminal = OpenPseudoTerminal();
        termios raw;
        ASSERT_EQ(tcgetattr(terminal.Slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(terminal.Slave, TCSANOW, &raw), 0);
        savedOutput = dup(STDOUT_FILENO);
        ASSERT_EQ(dup2(terminal.Slave, STDOUT_FILENO), STDOUT_FILENO);
        FakeNow = 0;
        ProgressTick = ReadFakeClock;
        ForgetOutputRoute();  // a run of its own, which asks where its output goes
    }
    void TearDown() override {
        ProgressTick = platform::TickMilliseconds;
        dup2(savedOutput, STDOUT_FILENO);
        close(savedOutput);
        close(terminal.Slave);
        close(terminal.Master);
    }

    // Everything the terminal has shown since the last call.
    std::string Shown() { return ReadTerminalOutput(terminal); }

    PseudoTerminal terminal;
    int savedOutput = -1;
};

TEST_F(TerminalOutput, APercentageAfterASecondRewrittenInPlaceAndErased) {
    BeginFileProgress();                    // reading 0
    ReportFileProgress(0, 10 * MiB);        // 300 ms: too early
    ReportFileProgress(MiB / 2, 10 * MiB);  // within the same megabyte: the clock is not read
    ReportFileProgress(MiB, 10 * MiB);      // 600 ms
    ReportFileProgress(2 * MiB, 10 * MiB);  // 900 ms
    EXPECT_EQ(Shown(), "");
    ReportFileProgress(3 * MiB, 10 * MiB);  // 1200 ms: shown
    EXPECT_EQ(Shown(), " 30%");
    ReportFileProgress(5 * MiB, 10 * MiB);
    ReportFileProgress(10 * MiB, 10 * MiB);
    EXPECT_EQ(Shown(), "\b\b\b\b 50%\b\b\b\b100%");
    // The next piece of work, the copy into place, starts again from 0.
    ReportFileProgress(0, 10 * MiB);
    ReportFileProgress(0, 10 * MiB);
    EXPECT_EQ(Shown(), "\b\b\b\b  0%");
    EndFileProgress();
    EXPECT_EQ(Shown(), "\b\b\b\b    \b\b\b\b");
    // Once the line is closed, nothing more is shown.
    ReportFileProgress(8 * MiB, 10 * MiB);
    EXPECT_EQ(Shown(), "");
}

TEST_F(TerminalOutput, AFileThroughWithinASecondShowsNothing) {
    BeginFileProgress();
    ReportFileProgress(MiB, 10 * MiB);
    EndFileProgress();
    EXPECT_EQ(Shown(), "");
}

TEST(FileProgress, NothingReachesAFile) {
    FakeNow = 0;
    ProgressTick = ReadFakeClock;
    CaptureStandardOutput();
    ForgetOutputRoute();
    BeginFileProgress();
    for (std::int64_t done = 0; done <= 20 * MiB; done += MiB) {
        ReportFileProgress(done, 20 * MiB);
    }
    EndFileProgress();
    EXPECT_EQ(CapturedStandardOutput(), "");
    ProgressTick = platform::TickMilliseconds;
}

}  // namespace
