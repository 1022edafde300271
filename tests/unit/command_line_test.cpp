// Splitting and parsing the command line.
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "driver/run_patch.h"
#include "state/run_state.h"

namespace {

using Arguments = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheConsoleRules) {
    const struct {
        std::string line;
        Arguments arguments;
    } cases[] = {
        {"prog a b", {"a", "b"}},
        {"prog\ta\x01 b  ", {"a", "b"}},
        {"\"C:\\Program Files\\prog.exe\" -t", {"-t"}},
        {"prog \"C:\\My Dir\\\" x", {"C:\\My Dir\\", "x"}},  // no escape: the backslash stays
        {"prog \"\" a", {"a"}},                              // an empty pair is no argument
        {"prog a\"b c\"d e", {"ab cd", "e"}},
        {"prog \"open to the end", {"open to the end"}},
        {"prog a\"\"b", {"ab"}},
        {"prog \"\" \"\"", {}},
        {"prog a \"", {"a", ""}},  // a lone quote opens an empty stretch to the end
        {"prog a \"\"\"", {"a", ""}},
        {"prog a\"", {"a"}},
        {"", {}},
        {"prog", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
    }
}

TEST(ParseCommandLine, FillsSlotsInOrder) {
    ResetRun();
    ParseCommandLine({"-t", "p", "-auto", "a"});
    EXPECT_EQ(::Run.PatchPath, "p");
    EXPECT_EQ(::Run.SourcePath, "a");
    EXPECT_EQ(::Run.TargetPath, "a");
    EXPECT_TRUE(::Run.TestMode);
    EXPECT_TRUE(::Run.AutoSearch);

    ResetRun();
    ParseCommandLine({"p"});
    EXPECT_EQ(::Run.SourcePath, ".");
    EXPECT_EQ(::Run.TargetPath, ".");
    EXPECT_FALSE(::Run.AutoSearch);

    // With an appended patch the first positional argument is the old path.
    ResetRun();
    ::Run.PatchPath = "/self";
    ::Run.EmbeddedPatch = true;
    ::Run.AutoSearch = true;
    ParseCommandLine({"a", "b"});
    EXPECT_EQ(::Run.PatchPath, "/self");
    EXPECT_EQ(::Run.SourcePath, "a");
    EXPECT_EQ(::Run.TargetPath, "b");
    EXPECT_TRUE(::Run.AutoSearch);
}

TEST(ParseCommandLine, AnEmptyArgumentFillsItsSlot) {
    // A lone trailing quote must not leave the new path at its default, the old path.
    ResetRun();
    ParseCommandLine(SplitCommandLine("mendrix.exe \"my patch.vnx\" \"sub dir\\app.bin\" \""));
    EXPECT_EQ(::Run.PatchPath, "my patch.vnx");
    EXPECT_EQ(::Run.SourcePath, "sub dir\\app.bin");
    EXPECT_EQ(::Run.TargetPath, "");

    ResetRun();
    ParseCommandLine({"", "a"});
    EXPECT_EQ(::Run.PatchPath, "");
    EXPECT_EQ(::Run.SourcePath, "a");
}

TEST(ParseCommandLine, EndsOnSurplusAndBadOptions) {
    ResetRun();
    EXPECT_EXIT(ParseCommandLine({"p", "a", "b", "c"}), testing::ExitedWithCode(1),
                "^Too many parameters!$");
    EXPECT_EXIT(ParseCommandLine({"-T"}), testing::ExitedWithCode(1),
                "^Illegal option \"-T\" used!$");
    EXPECT_EXIT(ParseCommandLine({"-h", "-x"}), testing::ExitedWithCode(0), "^$");
}

}  // namespace
