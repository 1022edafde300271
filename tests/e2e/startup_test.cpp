// The program as a process: banner, command line and usage line.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Runs the program with arguments that end before any patching and compares exit status and both
// output streams exactly. The table cases share one check, in which the usage line goes to
// standard output even for an error, while banner and complaint go to standard error. Help and
// version have a test of their own.
const std::string Usage = "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]\n";

struct CommandLineCase {
    std::vector<std::string> arguments;
    int status;
    // What follows the banner on standard error, compared whole: the complaints end without a line
    // break, and an empty string means the banner stands alone.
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

// Arguments are taken left to right and the first that decides ends the run: "-x" before "-h"
// gives status 1, not the 0 of help. The prefix makes the suite "Cases/CommandLine", so the plain
// test below can use the name CommandLine.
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

TEST(CommandLine, HelpIsTheUsageAndVersionTellsTheBuild) {
    const ProcessResult help = RunProgram({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, Usage);

    // Stops at the open parenthesis because what follows depends on the machine; only the closing
    // one is checked.
    const std::string version = std::string("mendrix ") + MENDRIX_VERSION +
                                "\nBanner notice: " MENDRIX_BANNER_NOTICE
                                "\nBanner second line: " MENDRIX_BANNER_SECOND_LINE
                                "\nDownload page: " MENDRIX_DOWNLOAD_PAGE_ADDRESS
                                "\nPlatform: Linux (";
    // In the second set neither "-t" nor the patch name adds anything to the banner.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"-t", "--version", "p"}}) {
        const ProcessResult result = RunProgram(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.starts_with(version)) << result.out;
        EXPECT_TRUE(result.out.ends_with(")\n")) << result.out;
        EXPECT_EQ(result.err, ExpectedBanner());
    }
    // Only the whole words count, as for every other option.
    const ProcessResult prefix = RunProgram({"--vers"});
    EXPECT_EQ(prefix.status, 1);
    EXPECT_EQ(prefix.err, ExpectedBanner() + "Illegal option \"--vers\" used!");
}

}  // namespace
