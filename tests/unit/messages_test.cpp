// Message expansion and the small conversions of the console.
#include <gtest/gtest.h>

#include <climits>

#include "console/messages.h"
#include "driver/banner.h"
#include "driver/run_state.h"
#include "support/captured_output.h"

namespace {

TEST(ExpandMessage, FillsPlaceholdersFromTheRunState) {
    ::Run = RunState{};
    ::Run.PatchPath = "p.pat";
    ::Run.CurrentName = "dir/file";
    ::Run.SourcePath = "src";
    const struct {
        std::string messageTemplate;
        std::string expanded;
    } cases[] = {
        {"%p|%m|%s%n", "p.pat|dir/file|src\n"},
        {"%x%", "%x%"},   // unknown letters and a final % stay
        {"%%s", "%src"},  // the second % starts the placeholder
        {"100%%n", "100%\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandMessage(c.messageTemplate), c.expanded) << c.messageTemplate;
    }
}

TEST(ExpandMessage, ShowsTheCurrentDirectoryByName) {
    const struct {
        std::string sourcePath;
        std::string shown;
    } cases[] = {
        {".", "current directory"},
        {"./", "current directory"},
        {"./sub/file.dat", "sub/file.dat"},
        {"../x", "../x"},
        {".x", ".x"},
        {"", ""},
        {".\\", ".\\"},  // on this system the backslash is an ordinary character
    };
    ::Run = RunState{};
    for (const auto& c : cases) {
        ::Run.SourcePath = c.sourcePath;
        EXPECT_EQ(ExpandMessage("\"%s\""), "\"" + c.shown + "\"") << c.sourcePath;
    }
    ::Run.SourcePath.assign(1, '.');
    EXPECT_EQ(ExpandMessage(MessageTemplate(17)),
              "\nError, patch is not applicable to \"current directory\".");
    ::Run.CurrentName = "";
    EXPECT_EQ(ExpandMessage(MessageTemplate(20)), "Writing embedded file \"\".\n");
}

TEST(MessageCatalogue, HoldsNoRawLineBreaks) {
    for (MessageId id = 0; id < MessageCount; ++id) {
        EXPECT_EQ(MessageTemplate(id).find_first_of("\r\n"), std::string::npos) << id;
    }
    EXPECT_EQ(MessageTemplate(29), "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]");
    EXPECT_EQ(MessageTemplate(15).substr(MessageTemplate(15).size() - 6), "%s.htm");
}

// Every line break comes from one place: LF on this system, CR LF in the Windows build, where the
// run's last line stays open as the console program always left it.
TEST(LineBreaks, FollowTheSystemsConvention) {
    const struct {
        const char* lineBreak;
        std::string expanded;
        std::string consoleLine;
        std::string banner;
        std::string lastLineEnd;
    } cases[] = {
        {"\n", "a\nb\n", "x\n",
         std::string("Varnicle 2.1g commercial patching technology ") + MENDRIX_BANNER_NOTICE +
             "\n" + MENDRIX_BANNER_SECOND_LINE + "\n",
         "\n"},
        {"\r\n", "a\r\nb\r\n", "x\r\n",
         std::string("Varnicle 2.1g commercial patching technology ") + MENDRIX_BANNER_NOTICE +
             "\r\n" + MENDRIX_BANNER_SECOND_LINE + "\r\n",
         ""},
    };
    const char* const systemLineBreak = OutputLineBreak;
    EXPECT_STREQ(systemLineBreak, "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expanded);
        OutputLineBreak = c.lineBreak;
        EXPECT_EQ(ExpandMessage("a%nb%n"), c.expanded);
        EXPECT_EQ(BannerText(), c.banner);
        CaptureStandardError();
        WriteConsoleLine("x");
        EXPECT_EQ(CapturedStandardError(), c.consoleLine);
        CaptureStandardOutput();
        WriteMessage(26);
        EndLastLine();
        EXPECT_EQ(CapturedStandardOutput(),
                  std::string(c.lineBreak) + "Successful!" + c.lastLineEnd);
    }
    OutputLineBreak = systemLineBreak;
}

TEST(DecimalText, WritesSignedNumbers) {
    EXPECT_EQ(DecimalText(0), "0");
    EXPECT_EQ(DecimalText(190), "190");
    EXPECT_EQ(DecimalText(-1), "-1");
    EXPECT_EQ(DecimalText(INT_MAX), "2147483647");
    EXPECT_EQ(DecimalText(INT_MIN), "-2147483648");
}

TEST(TextFromBuffer, StopsAtTheFirstZeroByte) {
    EXPECT_EQ(TextFromBuffer("ab\0cd", 5), "ab");
    EXPECT_EQ(TextFromBuffer("abcd", 3), "abc");
    EXPECT_EQ(TextFromBuffer("", 0), "");
}

TEST(FatalMessage, CleansUpAndEndsWithStatusOne) {
    ::Run.PatchPath = "x.pat";
    EXPECT_EXIT(FatalMessage(13), testing::ExitedWithCode(1),
                "^\nError, cannot open patchfile \"x.pat\" for reading!\n$");
}

}  // namespace
