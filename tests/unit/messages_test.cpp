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

// ResetRun comes before the fields are set because Run is global and shared with the other tests.
// %p, %m and %s then read PatchPath, CurrentName and SourcePath, while %n gives the line break.
TEST(ExpandMessage, FillsPlaceholdersFromTheRunState) {
    ResetRun();
    ::Run.PatchPath = "p.pat";
    ::Run.CurrentName = "dir/file";
    ::Run.SourcePath = "src";
    // There is no escape for a percent sign. In "100%%n" the first % is followed by another %,
    // which is no known letter, so it stays as text; the second one then forms %n, which gives
    // "100%" and a line break.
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
    // This picks the separator that the running system does not use, so the last row of the table
    // holds a dot followed by an ordinary character on either system.
    const std::string otherSeparator = platform::PathSeparator == '/' ? "\\" : "/";
    // Just the directory itself, "." with or without a separator, turns into words. A leading "./"
    // is dropped from a longer path, while "../x" and ".x" begin with a dot too and must come
    // through unchanged.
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
        // The quotes belong to the template and not to the expansion, so an empty SourcePath gives
        // two quotes with nothing between them.
        EXPECT_EQ(ExpandMessage("\"%s\""), "\"" + c.shown + "\"") << c.sourcePath;
    }
    ::Run.SourcePath.assign(1, '.');
    // This goes the whole way from the catalogue to the finished line, with the path "." standing
    // in the middle of a real message.
    EXPECT_EQ(ExpandMessage(MessageTemplate(MessageId::NotApplicable)),
              ProgramLines("\nError, patch is not applicable to \"current directory\"."));
    ::Run.CurrentName = "";
    // An empty CurrentName is inserted as it is: no words replace it, as they do for the source
    // path ".".
    EXPECT_EQ(ExpandMessage(MessageTemplate(MessageId::WritingEmbeddedFile)),
              ProgramLines("Writing embedded file \"\".\n"));
}

// A catalogue text must write its line breaks as %n. A raw one would pass through the expansion
// unchanged and ignore OutputLineBreak, which decides between LF and CR LF.
TEST(MessageCatalogue, HoldsNoRawLineBreaks) {
    // The cast from a counter relies on the ids running from 0 to MessageCount - 1 without a gap,
    // so a new id has to keep that numbering.
    for (int id = 0; id < MessageCount; ++id) {
        const std::string& text = MessageTemplate(static_cast<MessageId>(id));
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << id;
    }
    EXPECT_EQ(MessageTemplate(MessageId::Usage),
              "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]");
    // The end of this text comes from the address macro, which must itself hold a %s placeholder
    // before ".htm".
    EXPECT_TRUE(MessageTemplate(MessageId::OtherFormatVersion).ends_with("%s.htm"));
}

// Every message whole, as the catalogue must hold it: a change anywhere in a text is caught here.
TEST(MessageCatalogue, HoldsEveryTextWhole) {
    // The texts are compared before expansion, so %n and the other placeholders stand here as
    // written. A new or changed message needs its row changed with it.
    const struct {
        MessageId id;
        const char* text;
    } catalogue[] = {
        {MessageId::PatchCorrupted, "Error, patch is corrupted!"},
        {MessageId::PatchedFileWriteFailed, "Error, writing patched file failed!"},
        {MessageId::SourceReadFailed, "Error, reading source file failed!"},
        {MessageId::PatchReadFailed, "Error, reading patchfile failed!"},
        {MessageId::TooManyParameters, "Too many parameters!"},
        {MessageId::SourceOpenFailed,
         "Error, opening \"%s\" for patching failed,%nthis file probably does not exist!"},
        {MessageId::TestModeEnabled, "Testmode enabled, no files will be changed.%n%n"},
        {MessageId::PatchBufferingFailed, "Error, buffering patchdata in temp files failed!"},
        {MessageId::FileWriteFailed, "Error, writing file \"%m\" failed!"},
        {MessageId::TempFileOpenFailed, "Error, opening temp file failed!"},
        {MessageId::ReplaceDenied,
         "%nError, access denied for replacing this file with temporary created update.%nProbably "
         "you are trying to overwrite a file currently in use. Please close all%nprograms or "
         "reboot to ensure it's not in use. Then apply the patch again!"},
        {MessageId::ChecksumMismatch,
         "Error, internal file checksum mismatch, please contact Varnicle author!"},
        {MessageId::PatchUnreadable, "%nError, \"%p\" unreadable or not a patchfile."},
        {MessageId::PatchUnopenable, "%nError, cannot open patchfile \"%p\" for reading!"},
        {MessageId::NotAPatch, "%nError, \"%p\" is no patchfile."},
        {MessageId::OtherFormatVersion,
         "%nError, this version of Mendrix can't apply this patch!%nFind matching version "
         "at " MENDRIX_DOWNLOAD_PAGE_ADDRESS},
        {MessageId::TargetNotFound,
         "%nThe target software for this patch cannot be found.%n%nMaybe you need to reinstall or "
         "unzip it? Make sure you have the correct%npatch for your software."},
        {MessageId::NotApplicable, "%nError, patch is not applicable to \"%s\"."},
        {MessageId::CheckingFile, "Checking patchinfo for file \"%m\": "},
        {MessageId::SkippingEmbeddedFile, "Skipping embedded file \"%m\".%n"},
        {MessageId::WritingEmbeddedFile, "Writing embedded file \"%m\".%n"},
        {MessageId::PatchingFile, "Patching file \"%m\": "},
        {MessageId::Decoding, "Decoding & integrity checking...%n%n"},
        {MessageId::ScanningDisks, "%nScanning all your local hard disks for target files...%n"},
        {MessageId::TestsOk, "%nTests Ok. Now applying the patch.%n%n"},
        {MessageId::Applicable, "%nOk. Patch applicable to \"%s\".%n"},
        {MessageId::Successful, "%nSuccessful!"},
        {MessageId::PressAnyKey, "Please press any key... "},
        {MessageId::OfferPlace,
         "%nThe patch can be applied to \"%s\".%nDo you want to apply the patch to it?"},
        {MessageId::Usage, "Usage: Mendrix [-t] [-auto] patchname [oldpath [newpath]]"},
        {MessageId::IllegalOption, "Illegal option \"%s\" used!"},
        {MessageId::BackupDenied,
         "%nError, access denied for moving this file to backup dir. Probably you%nare trying to "
         "overwrite a file currently in use. Please close all programs%nor reboot to make sure its "
         "not in use. Then apply the patch again!"},
        {MessageId::AskToSearch,
         "%nThe patch could not be applied to \"%s\".%n%nYou may have copied the patch to the "
         "wrong directory or specified an%nincorrect path. This patch can search your computer for "
         "the target to%npatch. This takes a few minutes; would you like to start it now?"},
        {MessageId::YesNoChoices, " (y/n) "},
        {MessageId::CheckingTarget, "Checking if the patch can be applied to \"%s\" ...%n%n"},
        {MessageId::NoSourceForOptionalFile,
         "(no matching source)%nWarning, cannot create new file, but patched software will work "
         "without it.%n"},
        {MessageId::NoSourceForRequiredFile,
         "(no matching source)%nError, cannot create new file, but patched software won't work "
         "without it.%n"},
        {MessageId::AlreadyUpdated, "(ok, already updated)%n"},
        {MessageId::FileOk, "(ok)%n"},
    };
    // The count ties the table to the enumeration: a message added without a row here stops the
    // test before the loop starts.
    ASSERT_EQ(std::size(catalogue), static_cast<std::size_t>(MessageCount));
    for (const auto& message : catalogue) {
        // The id is cast to a number for the failure text, because a scoped enumeration cannot be
        // written to a stream directly.
        EXPECT_EQ(MessageTemplate(message.id), message.text) << static_cast<int>(message.id);
    }
}

// Every line break comes from one place: LF on this system, CR LF in the Windows build, where the
// run's last line stays open as the console program always left it.
TEST(LineBreaks, FollowTheSystemsConvention) {
    // Each row gives one convention with what four outputs must look like under it. The two differ
    // in more than the break: with LF the last line is closed, with CR LF lastLineEnd is empty.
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
    // OutputLineBreak is a global pointer that the loop overwrites. It is kept here and put back
    // at the end, or later tests would expand %n in the convention of the last row.
    const char* const systemLineBreak = OutputLineBreak;
    // This must come before the loop, while the pointer still has its starting value. It compares
    // the characters and not the two pointers.
    EXPECT_STREQ(systemLineBreak, platform::LineBreak());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expanded);
        // Setting the pointer by hand lets both conventions be tested on either system. It works
        // because the functions below look at it when they are called, so none of them may keep a
        // copy from an earlier call.
        OutputLineBreak = c.lineBreak;
        EXPECT_EQ(ExpandMessage("a%nb%n"), c.expanded);
        EXPECT_EQ(BannerText(), c.banner);
        // Console lines go to standard error and messages to standard output, so the two are
        // captured one after the other.
        CaptureStandardError();
        WriteConsoleLine("x");
        EXPECT_EQ(CapturedStandardError(), c.consoleLine);
        // The template of Successful is "%nSuccessful!", so the break comes first and the line is
        // left open. EndLastLine then adds "\n" in the LF row and nothing in the CR LF row.
        CaptureStandardOutput();
        WriteMessage(MessageId::Successful);
        EndLastLine();
        EXPECT_EQ(CapturedStandardOutput(),
                  std::string(c.lineBreak) + "Successful!" + c.lastLineEnd);
    }
    // The checks in the loop are EXPECTs, which do not leave the test, so this line is reached
    // even after a failure.
    OutputLineBreak = systemLineBreak;
}

TEST(DecimalText, WritesSignedNumbers) {
    EXPECT_EQ(DecimalText(0), "0");
    EXPECT_EQ(DecimalText(190), "190");
    EXPECT_EQ(DecimalText(-1), "-1");
    EXPECT_EQ(DecimalText(INT_MAX), "2147483647");
    // The smallest int is the edge case: its magnitude 2147483648 does not fit in an int, so a
    // conversion that first negates the number would overflow.
    EXPECT_EQ(DecimalText(INT_MIN), "-2147483648");
}

// The text ends at the first zero byte or at the given length, whichever comes first.
TEST(TextFromBuffer, StopsAtTheFirstZeroByte) {
    // The length 5 covers both halves of the literal, so it is the zero at index 2 that ends the
    // text.
    EXPECT_EQ(TextFromBuffer("ab\0cd", 5), "ab");
    // No zero lies within the first 3 bytes, so the length ends the text and the "d" after it is
    // left out.
    EXPECT_EQ(TextFromBuffer("abcd", 3), "abc");
    EXPECT_EQ(TextFromBuffer("", 0), "");
}

TEST(FatalMessage, CleansUpAndEndsWithStatusOne) {
    ::Run.PatchPath = "x.pat";
    // The call ends the process, so it runs in a child, whose exit status and standard error are
    // checked. The pattern is anchored at both ends: the leading break from %n and the closing one
    // belong to the expected output, and nothing may surround them.
    EXPECT_EXIT(FatalMessage(MessageId::PatchUnopenable), testing::ExitedWithCode(1),
                "^\nError, cannot open patchfile \"x.pat\" for reading!\n$");
}

}  // namespace
