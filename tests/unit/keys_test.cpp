// Key input: the drain, the timed and untimed waits, escape sequences and the yes/no echo on a
// pseudo-terminal as standard input; the terminal's settings given back at every end; and the
// answers taken from standard input that is not a terminal.
#include "console/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/posix_terminal.h"
#include "state/run_state.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

// A clock that moves on by step at every reading and types keys into the terminal at its first
// reading, which the wait takes right after its drain.
struct FakeClock {
    std::uint32_t now = 0;
    std::uint32_t step = 1000;
    int readings = 0;
    std::string_view typedAtStart;
    int terminal = -1;
};
FakeClock Clock;

std::uint32_t ReadFakeClock() {
    if (Clock.readings++ == 0 && !Clock.typedAtStart.empty()) {
        EXPECT_EQ(write(Clock.terminal, Clock.typedAtStart.data(), Clock.typedAtStart.size()),
                  static_cast<ssize_t>(Clock.typedAtStart.size()));
    }
    const std::uint32_t reading = Clock.now;
    Clock.now += Clock.step;
    return reading;
}

bool InputReadable(int timeoutMs) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, timeoutMs) == 1;
}

const std::string QuestionStart = std::string(81, '\b') + std::string(71, ' ');
const std::string Question28 =
    "\nThe patch can be applied to \"x/\".\nDo you want to apply the patch to it? (y/n) ";

// A pseudo-terminal's slave side stands in as standard input for each test.
class TerminalInput : public testing::Test {
  protected:
    void SetUp() override {
        const PseudoTerminal terminal = OpenPseudoTerminal();
        master = terminal.Master;
        slave = terminal.Slave;
        ASSERT_GE(slave, 0);
        ASSERT_EQ(tcgetattr(slave, &original), 0);
        savedInput = dup(STDIN_FILENO);
        ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
        Clock = FakeClock();
        Clock.terminal = master;
        KeyWaitTick = ReadFakeClock;
        ::Run.SourcePath = "x/";
    }
    void TearDown() override {
        platform::RestoreTerminal();
        KeyWaitTick = platform::TickMilliseconds;
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
        close(slave);
        close(master);
        ::Run.SourcePath.clear();
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int master = -1;
    int slave = -1;
    int savedInput = -1;
    termios original;
};

TEST_F(TerminalInput, KeysTypedAheadAreDiscarded) {
    // First in line mode, before single-key mode is entered, then in single-key mode.
    for (const char* ahead : {"a\n", "x"}) {
        Type(ahead);
        ASSERT_TRUE(InputReadable(2000)) << ahead;
        Clock.readings = 0;
        Clock.typedAtStart = "b";
        EXPECT_EQ(WaitForKey(true), 'b') << ahead;
    }
    EXPECT_FALSE(InputReadable(0));
}

TEST_F(TerminalInput, SingleKeyModeUntilRestored) {
    Clock.typedAtStart = "\r";
    EXPECT_EQ(WaitForKey(true), '\r');  // Enter gives its carriage return, as on a Windows console
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    platform::RestoreTerminal();
    termios restored;
    ASSERT_EQ(tcgetattr(slave, &restored), 0);
    EXPECT_EQ(restored.c_lflag, original.c_lflag);
    EXPECT_EQ(restored.c_iflag, original.c_iflag);
}

TEST_F(TerminalInput, AKeyEndsThePause) {
    Clock.typedAtStart = "k";
    CaptureStandardError();
    PressAnyKey();
    EXPECT_EQ(CapturedStandardError(), "Please press any key... Ok.\n\n");
    EXPECT_LT(Clock.readings, 5);  // well before the clock ran out
    EXPECT_FALSE(InputReadable(0));
}

TEST_F(TerminalInput, ThePauseEndsOnceMoreThanTenSecondsPassed) {
    // Readings 0, 2500, 5000, 7500 and 10000 go on waiting; 12500 ends it. The counter wraps
    // during the wait.
    Clock.now = 0xFFFFFFFFu - 4000;
    Clock.step = 2500;
    CaptureStandardError();
    PressAnyKey();
    EXPECT_EQ(CapturedStandardError(), "Please press any key... Ok.\n\n");
    EXPECT_EQ(Clock.readings, 6);

    Clock = FakeClock();
    Clock.step = 10000;  // exactly the limit is not more than it
    EXPECT_EQ(WaitForKey(true), 0);
    EXPECT_EQ(Clock.readings, 3);
}

TEST_F(TerminalInput, EscapeSequencesAnswerNothing) {
    const struct {
        std::string typed;
        char key;
    } cases[] = {
        {"\x1b[Az", 'z'},     // arrow up
        {"\x1b[1;5Cz", 'z'},  // Ctrl+arrow right
        {"\x1bOPz", 'z'},     // F1
        {"\x1b[15~z", 'z'},   // F5
        {"\x1b[[Az", 'z'},    // F1 on the Linux console
        {"\x1b", 27},         // the Escape key alone
    };
    for (const auto& c : cases) {
        Clock = FakeClock();
        Clock.terminal = master;
        Clock.typedAtStart = c.typed;
        EXPECT_EQ(WaitForKey(true), c.key) << testing::PrintToString(c.typed);
        EXPECT_FALSE(InputReadable(0)) << testing::PrintToString(c.typed);
    }
}

TEST_F(TerminalInput, OnlyLowercaseYAnswersYes) {
    const struct {
        const char* typed;
        bool yes;
    } cases[] = {{"y", true}, {"Y", false}, {"n", false}};
    for (const auto& c : cases) {
        Clock = FakeClock();
        Clock.terminal = master;
        Clock.typedAtStart = c.typed;
        CaptureStandardOutput();
        EXPECT_EQ(AskYesNo(MessageId::OfferPlace), c.yes) << c.typed;
        EXPECT_EQ(CapturedStandardOutput(), QuestionStart + Question28 + c.typed + "\n");
    }
}

// Standard input from a pipe that holds the bytes and has no writer left.
class StreamInput : public testing::Test {
  protected:
    void SetUp() override {
        savedInput = dup(STDIN_FILENO);
        ::Run.SourcePath = "x/";
        KeyWaitTick = []() -> std::uint32_t {
            ADD_FAILURE() << "a wait on input that is not a terminal reads the clock";
            return 0;
        };
    }
    void TearDown() override {
        KeyWaitTick = platform::TickMilliseconds;
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
        ::Run.SourcePath.clear();
    }
    void Feed(const std::string& bytes) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(ends[1]);
        ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
        close(ends[0]);
    }
    std::string Rest() {
        std::string rest;
        char byte;
        while (read(STDIN_FILENO, &byte, 1) == 1) {
            rest += byte;
        }
        return rest;
    }

    int savedInput = -1;
};

TEST_F(StreamInput, TheFirstByteBesidesLineBreaksAndZerosIsTheKey) {
    const struct {
        std::string bytes;
        bool yes;
        std::string echo;
        std::string rest;
    } cases[] = {
        {std::string("\r\n\0y", 4), true, "y", ""},
        {"", false, "", ""},
        {"\r\n\r\n", false, "", ""},
        {"\nYes\n", false, "Y", "es\n"},
        {"yn", true, "y", "n"},
    };
    for (const auto& c : cases) {
        Feed(c.bytes);
        CaptureStandardOutput();
        EXPECT_EQ(AskYesNo(MessageId::OfferPlace), c.yes) << testing::PrintToString(c.bytes);
        EXPECT_EQ(CapturedStandardOutput(), QuestionStart + Question28 + c.echo + "\n");
        EXPECT_EQ(Rest(), c.rest) << testing::PrintToString(c.bytes);
    }
}

TEST_F(StreamInput, ThePauseReadsNothing) {
    Feed("abc");
    CaptureStandardError();
    PressAnyKey();
    EXPECT_EQ(CapturedStandardError(), "Please press any key... Ok.\n\n");
    EXPECT_EQ(Rest(), "abc");
}

// How a child process in single-key mode on the terminal ends, and the status it ends with.
struct Ending {
    const char* name;
    std::function<void()> end;
    std::function<bool(int)> statusIsRight;
};

TEST_F(TerminalInput, EveryEndGivesTheTerminalBack) {
    const Ending endings[] = {
        {"SIGINT", [] { raise(SIGINT); },
         [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGINT; }},
        {"SIGTERM", [] { raise(SIGTERM); },
         [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGTERM; }},
        {"SIGHUP", [] { raise(SIGHUP); },
         [](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == SIGHUP; }},
        {"EndProcess", [] { platform::EndProcess(platform::ExitSuccess); },
         [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == platform::ExitSuccess; }},
        {"FatalText", [] { FatalText("gone"); },
         [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 1; }},
        {"exit", [] { exit(4); }, [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 4; }},
    };
    for (const auto& ending : endings) {
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
                signal(signalNumber, SIG_DFL);
            }
            platform::InstallSignalHandling();
            platform::DiscardPendingKeys();
            termios raw;
            if (tcgetattr(STDIN_FILENO, &raw) != 0 || (raw.c_lflag & ICANON) != 0) {
                _exit(99);
            }
            ending.end();
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(ending.statusIsRight(status)) << ending.name << " status " << status;
        termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, original.c_lflag) << ending.name;
        EXPECT_EQ(after.c_iflag, original.c_iflag) << ending.name;
    }
}

}  // namespace
