// The message catalogue, its placeholders, the two output routes and the fatal end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The catalogue's messages, in its order.
enum class MessageId {
    PatchCorrupted,
    PatchedFileWriteFailed,
    SourceReadFailed,
    PatchReadFailed,
    TooManyParameters,
    SourceOpenFailed,
    TestModeEnabled,
    PatchBufferingFailed,
    FileWriteFailed,
    TempFileOpenFailed,
    ReplaceDenied,
    ChecksumMismatch,
    PatchUnreadable,
    PatchUnopenable,
    NotAPatch,
    OtherFormatVersion,
    TargetNotFound,
    NotApplicable,
    CheckingFile,
    SkippingEmbeddedFile,
    WritingEmbeddedFile,
    PatchingFile,
    Decoding,
    ScanningDisks,
    TestsOk,
    Applicable,
    Successful,
    PressAnyKey,
    OfferPlace,
    Usage,
    IllegalOption,
    BackupDenied,
    AskToSearch,
    YesNoChoices,
    CheckingTarget,
    NoSourceForOptionalFile,
    NoSourceForRequiredFile,
    AlreadyUpdated,
    FileOk,
};
inline constexpr int MessageCount = static_cast<int>(MessageId::FileOk) + 1;

// The text that ends every line the program writes, in templates (%n), the banner and the info
// text alike: the system's line break. Tests put the other system's in its place.
extern const char* OutputLineBreak;
// Closes the line that ends a run's output (the usage line, "Successful!"), which the catalogue
// leaves open. Where CR LF separates lines, as on the Windows console, it stays open; where LF ends
// every line, as on POSIX systems, it gets one too, so that the shell's prompt starts a line.
void EndLastLine();

// The template of a message, with its placeholders %n, %p, %m and %s still in it.
const std::string& MessageTemplate(MessageId id);

// Fills in the placeholders from the run state.
std::string ExpandMessage(const std::string& messageTemplate);

void WriteConsoleText(const std::string& text);
void WriteConsoleLine(const std::string& text);
void WriteOutputText(const std::string& text);
void WriteOutputLine(const std::string& text);
void WriteMessage(MessageId id);
void WriteConsoleMessage(MessageId id);

// Clean-up, the text and a line break on the console route, exit status 1.
[[noreturn]] void FatalText(const std::string& text);
[[noreturn]] void FatalMessage(MessageId id);

std::string DecimalText(std::int32_t n);
// The bytes up to the first zero byte, or all of them when there is none.
std::string TextFromBuffer(const char* bytes, std::size_t count);

// Texts beyond the catalogue, for what only this program checks; expanded like its templates.
// A link stands where the current entry needs a directory: following it would leave the tree.
inline constexpr const char* LinkInTheWayText =
    "%nError, a link stands where a directory is needed for \"%m\".";
// What a stop by Ctrl+C, a termination or a hang-up leaves, before the apply pass and during it.
inline constexpr const char* StoppedBeforeChangesText = "Stopped. Nothing has been changed.";
inline constexpr const char* StoppedWhileApplyingText =
    "Stopped. Every file is its old or its new version; apply the patch again to complete the "
    "job.";
// Another run holds the lock on the target; %s shows the target.
inline constexpr const char* TargetLockedText =
    "%nError, another run of Mendrix is changing \"%s\". Wait until it has ended, then apply the "
    "patch again.";

// What a patch with a release manifest adds to a run over a tree; %m shows the file's name.
// A file that an old release held and the new one no longer has: moved to the backup directory,
// or kept because it was changed since it was installed.
inline constexpr const char* RemovingOldFileText = "Removing old file \"%m\".%n";
inline constexpr const char* KeepingChangedOldFileText =
    "Keeping changed file \"%m\", which the new release no longer has.%n";
// A file of the new release that the patch does not carry, copied from the old tree to a new path.
inline constexpr const char* CopyingFileText = "Copying file \"%m\".%n";
// A directory the removals emptied that cannot be removed.
inline constexpr const char* DirectoryRemovalFailedText =
    "%nError, removing the emptied directory \"%m\" failed!";
// What a test run's apply pass would do besides the entries, before its last line; the counts
// follow each text.
inline constexpr const char* FilesToRemoveText = "Old files to remove: ";
inline constexpr const char* FilesToCopyText = ", files to copy: ";

// The tree compared with the new release: one line for each file that is not as in it, then the
// summary; %s shows the tree.
inline constexpr const char* VerifiedChangedText = "File \"%m\": (changed)%n";
inline constexpr const char* VerifiedOldVersionText = "File \"%m\": (old version)%n";
inline constexpr const char* VerifiedModeText = "File \"%m\": (executable bit differs)%n";
inline constexpr const char* VerifiedMissingText = "File \"%m\": (missing)%n";
inline constexpr const char* VerifiedLeftOverText =
    "File \"%m\": (left over from an old release)%n";
inline constexpr const char* VerifiedExtraText = "File \"%m\": (not in the new release)%n";
inline constexpr const char* VerifiedMissingDirectoryText = "Directory \"%m\": (missing)%n";
inline constexpr const char* TreeIsNewReleaseText = "%n\"%s\" is exactly the new release.";
// The count of lines written follows, then a full stop.
inline constexpr const char* TreeDiffersText = "%nDifferences from the new release in \"%s\": ";
inline constexpr const char* NoManifestText = "%nError, \"%p\" carries no release manifest.";
