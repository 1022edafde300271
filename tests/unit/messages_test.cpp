// Message expansion and the small conversions of the console.
#include <gtest/gtest.h>

#include <climits>

#include "console/messages.h"
#include "driver/run_state.h"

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
        {"%p|%m|%s%n", "p.pat|dir/file|src\r\n"},
        {"%x%", "%x%"},   // unknown letters and a final % stay
        {"%%s", "%src"},  // the second % starts the placeholder
        {"100%%n", "100%\r\n"},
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
              "\r\nError, patch is not applicable to \"current directory\".");
    ::Run.CurrentName = "";
    EXPECT_EQ(ExpandMessage(MessageTemplate(20)), "Writing embedded file \"\".\r\n");
}

TEST(MessageCatalogue, HoldsNoRawLineBreaks) {
    for (MessageId id = 0; id < MessageCount; ++id) {
        EXPECT_EQ(MessageTemplate(id).find_first_of("\r\n"), std::string::npos) << id;
    }
    EXPECT_EQ(MessageTemplate(29), "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]");
    EXPECT_EQ(MessageTemplate(15).substr(MessageTemplate(15).size() - 6), "%s.htm");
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
                "^\r\nError, cannot open patchfile \"x.pat\" for reading!\r\n$");
}

}  // namespace
