// The program as a process: banner, command line and usage line.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const std::string Usage = "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]";

struct CommandLineCase {
    std::vector<std::string> arguments;
    int status;
    std::string consoleAfterBanner;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, AnswersWithUsageAndStatus) {
    const CommandLineCase& c = GetParam();
    const ProcessResult result = RunProgram(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, Usage);
    EXPECT_EQ(result.err, ExpectedBanner() + c.consoleAfterBanner);
    EXPECT_TRUE(result.tempLeftovers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(CommandLineCase{{}, 1, ""}, CommandLineCase{{"-h"}, 0, ""},
                    CommandLineCase{{"-t", "-h"}, 0, ""},
                    CommandLineCase{{"-x", "-h"}, 1, "Illegal option \"-x\" used!"},
                    CommandLineCase{{"-H"}, 1, "Illegal option \"-H\" used!"},
                    CommandLineCase{{"-Auto", "p"}, 1, "Illegal option \"-Auto\" used!"},
                    CommandLineCase{{"-"}, 1, "Illegal option \"-\" used!"},
                    // No patch name: the test-mode notice is not shown.
                    CommandLineCase{{"-t"}, 1, ""},
                    // An empty argument fills no slot.
                    CommandLineCase{{"", "-t"}, 1, ""},
                    CommandLineCase{{"p", "a", "b", "c"}, 1, "Too many parameters!"},
                    // Options act where they stand: the surplus comes before -h is seen.
                    CommandLineCase{{"p", "a", "b", "c", "-h"}, 1, "Too many parameters!"}));

}  // namespace
