// Message expansion and the small conversions of the console.
#include <gtest/gtest.h>

#include <climits>

#include "console/messages.h"
#include "driver/banner.h"
#include "driver/run_patch.h"
#include "platform/platform.h"
#include "state/run_state.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

TEST(ExpandMessage, FillsPlaceholdersFromTheRunState) {
    ResetRun();
    ::Run.PatchPath = "p.pat";
    ::Run.CurrentName = "dir/file";
    ::Run.SourcePath = "src";
    const struct {
        std::string messageTemplate;
        std::string expanded;
    } cases[] = {
        {"%p|%m|%s%n", ProgramLines("p.pat|dir/file|src\n")},
        {"%x%", "%x%"},   // unknown letters and a final % stay
        {"%%s", "%src"},  // the second % starts the placeholder
        {"100%%n", ProgramLines("100%\n")},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpandMessage(c.messageTemplate), c.expanded) << c.messageTemplate;
    }
}

// Paths in the table are written with "/" and tested with the system's separator.
TEST(ExpandMessage, ShowsTheCurrentDirectoryByName) {
    const std::string otherSeparator = platform::PathSeparator == '/' ? "\\" : "/";
    const struct {
        std::string sourcePath;
        std::string shown;
    } cases[] = {
        {".", "current directory"},
        {ShownPath("./"), "current directory"},
        {ShownPath("./sub/file.dat"), ShownPath("sub/file.dat")},
        {ShownPath("../x"), ShownPath("../x")},
        {".x", ".x"},
        {"", ""},
        // The other system's separator is an ordinary character.
        {"." + otherSeparator, "." + otherSeparator},
    };
    ResetRun();
    for (const auto& c : cases) {
        ::Run.SourcePath = c.sourcePath;
        EXPECT_EQ(ExpandMessage("\"%s\""), "\"" + c.shown + "\"") << c.sourcePath;
    }
    ::Run.SourcePath.assign(1, '.');
    EXPECT_EQ(ExpandMessage(MessageTemplate(17)),
              ProgramLines("\nError, patch is not applicable to \"current directory\"."));
    ::Run.CurrentName = "";
    EXPECT_EQ(ExpandMessage(MessageTemplate(20)), ProgramLines("Writing embedded file \"\".\n"));
}

TEST(MessageCatalogue, HoldsNoRawLineBreaks) {
    for (MessageId id = 0; id < MessageCount; ++id) {
        EXPECT_EQ(MessageTemplate(id).find_first_of("\r\n"), std::string::npos) << id;
    }
    EXPECT_EQ(MessageTemplate(29), "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]");
    EXPECT_EQ(MessageTemplate(15).substr(MessageTemplate(15).size() - 6), "%s.htm");
}

// Every message whole, as the catalogue must hold it: a change anywhere in a text is caught here.
TEST(MessageCatalogue, HoldsEveryTextWhole) {
    const struct {
        MessageId id;
        const char* text;
    } catalogue[] = {
        {0, "Error, patch is corrupted!"},
        {1, "Error, writing patched file failed!"},
        {2, "Error, reading source file failed!"},
        {3, "Error, reading patchfile failed!"},
        {4, "Too many parameters!"},
        {5, "Error, opening \"%s\" for patching failed,%nthis file probably does not exist!"},
        {6, "Testmode enabled, no files will be changed.%n%n"},
        {7, "Error, buffering patchdata in temp files failed!"},
        {8, "Error, writing file \"%m\" failed!"},
        {9, "Error, opening temp file failed!"},
        {10,
         "%nError, access denied for replacing this file with temporary created update.%nProbably "
         "you are trying to overwrite a file currently in use. Please close all%nprograms or "
         "reboot to ensure it's not in use. Then apply the patch again!"},
        {11, "Error, internal file checksum mismatch, please contact Varnicle author!"},
        {12, "%nError, \"%p\" unreadable or not a patchfile."},
        {13, "%nError, cannot open patchfile \"%p\" for reading!"},
        {14, "%nError, \"%p\" is no patchfile."},
        {15,
         "%nError, this version of Mendrix can't apply this patch!%nFind matching version "
         "at " MENDRIX_DOWNLOAD_PAGE_ADDRESS},
        {16,
         "%nThe target software for this patch cannot be found.%n%nMaybe you need to reinstall or "
         "unzip it? Make sure you have the correct%npatch for your software."},
        {17, "%nError, patch is not applicable to \"%s\"."},
        {18, "Checking patchinfo for file \"%m\": "},
        {19, "Skipping embedded file \"%m\".%n"},
        {20, "Writing embedded file \"%m\".%n"},
        {21, "Patching file \"%m\": "},
        {22, "Decoding & integrity checking...%n%n"},
        {23, "%nScanning all your local hard disks for target files...%n"},
        {24, "%nTests Ok. Now applying the patch.%n%n"},
        {25, "%nOk. Patch applicable to \"%s\".%n"},
        {26, "%nSuccessful!"},
        {27, "Please press any key... "},
        {28, "%nThe patch can be applied to \"%s\".%nDo you want to apply the patch to it?"},
        {29, "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]"},
        {30, "Illegal option \"%s\" used!"},
        {31,
         "%nError, access denied for moving this file to backup dir. Probably you%nare trying to "
         "overwrite a file currently in use. Please close all programs%nor reboot to make sure its "
         "not in use. Then apply the patch again!"},
        {32,
         "%nThe patch could not be applied to \"%s\".%n%nYou may have copied the patch to the "
         "wrong directory or specified an%nincorrect path. This patch can search your computer for "
         "the target to%npatch. This takes a few minutes; would you like to start it now?"},
        {33, " (y/n) "},
        {34, "Checking if the patch can be applied to \"%s\" ...%n%n"},
        {35,
         "(no matching source)%nWarning, cannot create new file, but patched software will work "
         "without it.%n"},
        {36,
         "(no matching source)%nError, cannot create new file, but patched software won't work "
         "without it.%n"},
        {37, "(ok, already updated)%n"},
        {38, "(ok)%n"},
    };
    ASSERT_EQ(std::size(catalogue), static_cast<std::size_t>(MessageCount));
    for (const auto& message : catalogue) {
        EXPECT_EQ(MessageTemplate(message.id), message.text) << message.id;
    }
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
    EXPECT_STREQ(systemLineBreak, platform::LineBreak());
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
