// The program as a process searching for its target: the given place and its entries, the question
// before the disks, the disks named by MENDRIX_SEARCH_ROOTS in order, the progress line and the
// answers read from standard input.
#include <gtest/gtest.h>

#include "support/patch_fixture.h"
#include "support/run_fixture.h"

namespace {

struct SearchCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    std::string (*expectedOut)(const ScratchDirectory& scratch);
    int status;
    std::string patched;  // the file or directory the run patched, or empty
};

// The first question stands after the progress "./", which is erased once the current directory
// and its files are done.
std::string OfferedTarget(const std::string& answer) {
    return CheckingMessage("current directory") + ShownPath("./") + OfferQuestion("target.bin") +
           answer + ProgramLineBreak();
}

// A directory that was searched without result: its progress, then the same number of
// backspaces, spaces and backspaces.
std::string SearchedInVain(const std::string& progress) {
    const std::string shown = ShownPath(progress);
    return shown + ExpectedErasure(shown.size());
}

std::string AppliedTo(const std::string& shownName) {
    return ApplyingMessage + "Patching file \"" + ShownPath(shownName) +
           ProgramLines("\": (ok)\n") + SuccessfulMessage;
}

// A single-file patch looks at the files of the starting directory, never below it, and asks before
// it searches the disks; the file @/disk/found.bin is there only for the disk search to find.
TEST(WholeRunSearch, SingleFilePatchOffersFilesOfItsDirectoryThenOfTheDisks) {
    const SearchCase cases[] = {
        {"no paths, offer accepted",
         {"@/update.pat"},
         "y",
         [](const ScratchDirectory&) {
             return OfferedTarget("y") + ExpectedErasure(2) + AppliedTo("target.bin");
         },
         0,
         "work/target.bin"},
        // The second question finds the end of the input: no key, no.
        {"no paths, offer declined",
         {"@/update.pat"},
         "n",
         [](const ScratchDirectory&) {
             return OfferedTarget("n") + ExpectedErasure(2) + SearchQuestion("current directory") +
                    ProgramLineBreak();
         },
         1,
         ""},
        // A missing oldpath turns the search on without -auto; declining the disks searches none.
        {"missing oldpath, disks declined",
         {"@/update.pat", "@/gone.bin"},
         "\nn\n",
         [](const ScratchDirectory& scratch) {
             return CheckingMessage(scratch / "gone.bin") + SearchedInVain(scratch / "gone.bin/") +
                    SearchQuestion(scratch / "gone.bin") + ProgramLines("n\n");
         },
         1,
         ""},
        {"missing oldpath, found on a disk",
         {"@/update.pat", "@/gone.bin"},
         "yy",
         [](const ScratchDirectory& scratch) {
             return CheckingMessage(scratch / "gone.bin") + SearchedInVain(scratch / "gone.bin/") +
                    SearchQuestion(scratch / "gone.bin") + ProgramLines("y\n") + ScanningMessage +
                    ShownPath(scratch / "disk/") + OfferQuestion(scratch / "disk/found.bin") +
                    ProgramLines("y\n") + ExpectedErasure(ShownPath(scratch / "disk/").size()) +
                    AppliedTo(scratch / "disk/found.bin");
         },
         0,
         "disk/found.bin"},
    };
    const PatchDescription fields = SmallSingleFilePatch();
    const std::string& old = fields.Entries[0].Versions[0].Bytes;
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        WriteRunPatch(fields, scratch / "update.pat");
        MakeDirectories(scratch / "work/sub");
        MakeDirectories(scratch / "disk");
        WriteFileBytes(scratch / "work/target.bin", old);
        WriteFileBytes(scratch / "work/notes.txt", "another file");
        WriteFileBytes(scratch / "work/sub/deeper.bin", old);
        WriteFileBytes(scratch / "disk/found.bin", old);
        TreeSnapshot expected = SnapshotTree(scratch.path);
        if (!c.patched.empty()) {
            expected.contents[c.patched] = fields.Entries[0].NewBytes;
            expected.times[c.patched] = UtcSecondsOf(fields.Entries[0].Timestamp);
        }
        const ProcessResult result = RunInDirectory(
            scratch / "work", WithScratchPath(scratch, c.arguments), c.input, scratch / "disk");
        ExpectRun(result, c.status, c.expectedOut(scratch),
                  ExpectedOpening("Single file update") +
                      (c.status == 0 ? "" : NotFoundMessage + ProgramLineBreak()));
        ExpectTree(expected, scratch.path);
    }
}

// The directory patch's search up to its second offer: the missing oldpath, the question before the
// disks, then @/r1 with its offer @/r1/a declined and searched below, then @/r2.
std::string UntilSecondOffer(const ScratchDirectory& scratch) {
    return CheckingMessage(scratch / "nowhere") + SearchedInVain(scratch / "nowhere/") +
           SearchQuestion(scratch / "nowhere") + ProgramLines("y\n") + ScanningMessage +
           ShownPath(scratch / "r1/") + OfferQuestion(scratch / "r1/a") + ProgramLines("n\n") +
           ShownPath("a/") + SearchedInVain("bin/") + ExpectedErasure(2) +
           ExpectedErasure(ShownPath(scratch / "r1/").size()) + ShownPath(scratch / "r2/") +
           OfferQuestion(scratch / "r2/app");
}

// Two disks, each holding a copy of the old tree: @/r1/a, offered and declined, is searched below
// as well; @/r2/app is offered next. The first root is named without its separator.
TEST(WholeRunSearch, DirectoryPatchSearchesTheDisksInOrderDepthFirst) {
    const SearchCase cases[] = {
        {"second offer accepted",
         {"-auto", "@/update.pat", "@/nowhere"},
         "yny",
         [](const ScratchDirectory& scratch) {
             return UntilSecondOffer(scratch) + ProgramLines("y\n") +
                    ExpectedErasure(ShownPath(scratch / "r2/").size()) + ApplyingMessage +
                    SmallDirectoryApplyLines + SuccessfulMessage;
         },
         0,
         "r2/app"},
        {"every offer declined",
         {"-auto", "@/update.pat", "@/nowhere"},
         "y\nn\nn\n",
         [](const ScratchDirectory& scratch) {
             return UntilSecondOffer(scratch) + ProgramLines("n\n") + ShownPath("app/") +
                    SearchedInVain("bin/") + ExpectedErasure(4) +
                    ExpectedErasure(ShownPath(scratch / "r2/").size());
         },
         1,
         ""},
    };
    const PatchDescription fields = SmallDirectoryPatch();
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        WriteRunPatch(fields, scratch / "update.pat");
        PlaceOldTree(fields, scratch / "r1/a");
        PlaceOldTree(fields, scratch / "r2/app");
        const TreeSnapshot before = SnapshotTree(scratch.path);
        const ProcessResult result =
            RunInDirectory(scratch.path, WithScratchPath(scratch, c.arguments), c.input,
                           scratch / "r1" + ":" + scratch / "r2/");
        ExpectRun(result, c.status, c.expectedOut(scratch),
                  ExpectedOpening("Small tool update") +
                      (c.status == 0 ? "" : NotFoundMessage + ProgramLineBreak()));
        if (c.patched.empty()) {
            ExpectTree(before, scratch.path);
        } else {
            ExpectPatchedTree(fields, scratch / c.patched);
            ExpectOldTree(fields, scratch / "r1/a");
        }
    }
}

}  // namespace
