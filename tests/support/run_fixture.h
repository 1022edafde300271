// Whole patches for runs of the built program: containers made by the patch maker, the old trees
// they apply to, self-applying copies of the program, and the texts a run shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "maker/patch_maker.h"
#include "support/patch_entries.h"
#include "support/test_support.h"

// The name of an entry as the tree on disk has it.
std::string TreeName(const PatchEntry& entry);

// Writes the container to path and returns path.
std::string WriteRunPatch(const PatchDescription& patch, const std::string& path);
// Writes the oldest version of every patched file below dir, creating subdirectories.
void PlaceOldTree(const PatchDescription& patch, const std::string& dir);
// A copy of the built program at path with the container appended, executable.
std::string MakeSelfApplyingCopy(const PatchDescription& patch, const std::string& path);

// A directory patch of three files: "readme.txt" with two old versions, "bin/tool.dat" with one,
// and the embedded "docs/new.txt".
PatchDescription SmallDirectoryPatch();
// What the apply pass of SmallDirectoryPatch writes.
extern const std::string SmallDirectoryApplyLines;

void ExpectFileHolds(const std::string& path, const std::string& bytes);
// Below dir, where PlaceOldTree put the old tree: exactly the new files with their time stamps
// (TZ=UTC in the run), and the replaced old files under the backup directory.
void ExpectPatchedTree(const PatchDescription& patch, const std::string& dir);
// Below dir: exactly the tree PlaceOldTree put there, unchanged.
void ExpectOldTree(const PatchDescription& patch, const std::string& dir);

// Every entry below dir, and the contents and last-write time of each file, by relative name.
struct TreeSnapshot {
    std::vector<std::string> Names;
    std::map<std::string, std::string> Contents;
    std::map<std::string, std::int64_t> Times;
};
TreeSnapshot SnapshotTree(const std::string& dir);
// The tree below dir is the one described: untouched, when taken from a snapshot before the run.
void ExpectTree(const TreeSnapshot& expected, const std::string& dir);

// Texts and arguments of the test tables name places below the run's scratch directory with a
// leading "@", which these replace with its path.
std::string WithScratchPath(const ScratchDirectory& scratch, const std::string& text);
std::vector<std::string> WithScratchPath(const ScratchDirectory& scratch,
                                         std::vector<std::string> texts);

// The search roots (":" between them) as the program under test reads them: on Windows ";"
// separates them.
std::string ShownSearchRoots(const std::string& roots);

// Runs the program in dir with standard input fed from input, TZ=UTC, and the search's disks
// limited to searchRoots (":" between them), so that no run ever walks the real disks.
ProcessResult RunInDirectory(const std::string& dir, const std::vector<std::string>& arguments,
                             const std::string& input, const std::string& searchRoots,
                             const std::string& program = "");
// The run's status, both routes byte for byte, and a temporary directory left empty.
void ExpectRun(const ProcessResult& result, int status, const std::string& out,
               const std::string& err);

// The console route up to the end of the any-key pause, for a patch with this info text.
std::string ExpectedOpening(const std::string& shownInfoText);
// Erasing the search's progress for a directory shown with this many characters.
std::string ExpectedErasure(std::size_t shownLength);

// Texts of the main sequence and the search, with the place they name. The two questions come
// as AskYesNo writes them: 81 backspaces, 71 spaces, the question, " (y/n) ".
std::string CheckingMessage(const std::string& place);
std::string NotApplicableMessage(const std::string& place);
std::string OfferQuestion(const std::string& place);
std::string SearchQuestion(const std::string& place);
extern const std::string ApplyingMessage;
extern const std::string ScanningMessage;
extern const std::string SuccessfulMessage;
