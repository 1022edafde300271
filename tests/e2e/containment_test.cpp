// Links and odd places in the target tree: no run reads or writes outside the tree through a link,
// and the check pass fails, with the apply pass's message and nothing changed, wherever the apply
// pass could not put a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/run_fixture.h"

namespace {

const std::string LinkInTheWay = "a link stands where a directory is needed for ";

PatchDescription PatchOf(std::vector<PatchEntry> files) {
    PatchDescription fields;
    fields.Settings.InfoText = "Containment";
    fields.Entries = std::move(files);
    return fields;
}

PatchEntry Patched(const std::string& name, unsigned seed) {
    const std::string old = Pattern(3000, seed);
    return PatchedFile(name, {old}, old.substr(0, 1000) + "changed" + old.substr(1200), 0x26E1A605);
}

PatchEntry Embedded(const std::string& name, const std::string& contents) {
    return EmbeddedFile(name, contents, 0x26E1A605);
}

struct LinkCase {
    const char* what;
    PatchDescription fields;
    // Makes the tree at app, with links into outside.
    void (*arrange)(const ScratchDirectory& scratch);
    int status;
    std::string message;  // in the console route, when the run fails
    // Wine shows a Linux link to a file as the file it leads to, where Windows shows a reparse
    // point: such a case is left out of a run through Wine.
    bool linkToAFile = false;
};

// A link planted in the tree never lets a run write, move or delete anything outside it, in test
// mode or when applying; where the run needs a directory and finds a link, it stops in the check
// pass, before anything has changed.
TEST(Containment, LinksInTheTreeNeverLeadOutside) {
    const LinkCase cases[] = {
        {"the backup directory is a link to a directory outside", PatchOf({Patched("a.txt", 1)}),
         [](const ScratchDirectory& scratch) {
             WriteFileBytes(scratch / "outside/a.txt", "outside's own a.txt");
             symlink("../outside", (scratch / "app/Backup").c_str());
         },
         1, LinkInTheWay + "\"a.txt\"."},
        {"a directory of the tree is a link to a directory outside",
         PatchOf({Patched("a.txt", 1), Embedded("sub/new.txt", "new")}),
         [](const ScratchDirectory& scratch) {
             symlink("../outside", (scratch / "app/sub").c_str());
         },
         1, LinkInTheWay + "\"" + ShownPath("sub/new.txt") + "\"."},
        {"a dangling link at an embedded file's name",
         PatchOf({Embedded("CHANGES.txt", "the changes")}),
         [](const ScratchDirectory& scratch) {
             symlink("../outside/created.txt", (scratch / "app/CHANGES.txt").c_str());
         },
         0, ""},
        {"the installed file is a link to a file outside", PatchOf({Patched("a.txt", 1)}),
         [](const ScratchDirectory& scratch) {
             const PatchEntry a = Patched("a.txt", 1);
             WriteFileBytes(scratch / "outside/a.txt", a.Versions[0].Bytes);
             unlink((scratch / "app/a.txt").c_str());
             symlink("../outside/a.txt", (scratch / "app/a.txt").c_str());
         },
         1, "", true},
    };
    for (const LinkCase& c : cases) {
        if (c.linkToAFile && RunsUnderWine()) {
            continue;
        }
        for (const bool testMode : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (testMode ? ", -t" : ""));
            ScratchDirectory scratch;
            MakeDirectories(scratch / "app");
            MakeDirectories(scratch / "outside");
            PlaceOldTree(c.fields, scratch / "app");
            c.arrange(scratch);
            WriteRunPatch(c.fields, scratch / "p.pat");
            const TreeSnapshot outside = SnapshotTree(scratch / "outside");
            const TreeSnapshot tree = SnapshotTree(scratch / "app");
            std::vector<std::string> arguments = {scratch / "p.pat", scratch / "app"};
            if (testMode) {
                arguments.insert(arguments.begin(), "-t");
            }
            const ProcessResult result = RunProgram(arguments);
            EXPECT_EQ(result.status, c.status);
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_TRUE(result.tempLeftovers.empty());
            ExpectTree(outside, scratch / "outside");
            if (testMode || c.status != 0) {
                ExpectTree(tree, scratch / "app");
            }
        }
    }
}

// The dangling link is itself kept in the backup directory, and the new file stands in its place.
TEST(Containment, LinkAtAnEmbeddedFilesNameIsReplacedNotWrittenThrough) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "Wine shows a dangling Linux link as no entry at all";
    }
    ScratchDirectory scratch;
    MakeDirectories(scratch / "app");
    MakeDirectories(scratch / "outside");
    symlink("../outside/created.txt", (scratch / "app/CHANGES.txt").c_str());
    WriteRunPatch(PatchOf({Embedded("CHANGES.txt", "the changes")}), scratch / "p.pat");

    const ProcessResult result = RunProgram({scratch / "p.pat", scratch / "app"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ListTree(scratch / "app"),
              (std::vector<std::string>{"Backup/", "Backup/CHANGES.txt", "CHANGES.txt"}));
    EXPECT_EQ(ReadFileBytes(scratch / "app/CHANGES.txt"), "the changes");
    char target[64] = {};
    EXPECT_GT(readlink((scratch / "app/Backup/CHANGES.txt").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../outside/created.txt");
    EXPECT_TRUE(ListTree(scratch / "outside").empty());
}

// Embedded files whose place the apply pass cannot write: the check pass, in test mode and
// before applying, ends with the message the apply pass would give, and nothing changes.
TEST(Containment, CheckPassFailsWhereTheApplyPassCouldNotWriteAnEmbeddedFile) {
    struct PlaceCase {
        const char* name;
        const char* shown;
    };
    const PlaceCase cases[] = {
        {"docs", "docs"},                 // an existing directory
        {".", "current directory"},       // the target directory itself
        {"", ""},                         // no name at all
        {"docs\\", "docs/"},              // ends with a separator
        {"a.txt\\inner", "a.txt/inner"},  // runs through a file as if it were a directory
    };
    for (const PlaceCase& c : cases) {
        for (const bool testMode : {true, false}) {
            SCOPED_TRACE(std::string("\"") + c.name + "\"" + (testMode ? ", -t" : ""));
            ScratchDirectory scratch;
            const PatchDescription fields = PatchOf({Patched("a.txt", 1), Embedded("b", "x")});
            PlaceOldTree(fields, scratch / "app");
            MakeDirectories(scratch / "app/docs");
            // The maker refuses such names: the records are written as they stand.
            ContainerRecords records = MakePatchRecords(fields);
            records.Entries[1].Name = c.name;
            WriteFileBytes(scratch / "p.pat", WriteContainer(records));
            const TreeSnapshot tree = SnapshotTree(scratch / "app");
            std::vector<std::string> arguments = {scratch / "p.pat", scratch / "app"};
            if (testMode) {
                arguments.insert(arguments.begin(), "-t");
            }
            const ProcessResult result = RunProgram(arguments);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("Error, writing file \"" + ShownPath(c.shown) + "\" failed!"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(result.out.find("Tests Ok"), std::string::npos);
            EXPECT_TRUE(result.tempLeftovers.empty());
            ExpectTree(tree, scratch / "app");
        }
    }
}

}  // namespace
