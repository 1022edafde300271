// Entries of one patch whose files stand in each other's way: a file where a later entry needs a
// directory, a directory where a later one needs a file, the backup directory among them. The
// check pass fails where the apply pass would, before anything is changed.
#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

const std::string WriteFailed = "Error, writing file \"";
const std::string ReplaceFailed = "Error, access denied for replacing this file";
const std::string BackupFailed = "Error, access denied for moving this file to backup dir.";

struct InterplayCase {
    const char* label;
    std::vector<PatchEntry> entries;
    std::vector<std::string> installed;  // files of the tree before the run, holding OldBytes
    std::string message;                 // the start of the error; empty: the run succeeds
};

const std::string OldBytes = Pattern(900, 1);
const std::string NewBytes = Pattern(900, 2);

PatchEntry Patched(const std::string& name) {
    return PatchedFile(name, {OldBytes}, NewBytes, 0);
}

PatchEntry Embedded(const std::string& name) {
    return EmbeddedFile(name, "embedded", 0);
}

TEST(EntriesActingOnEachOther, CheckFailsWhereTheApplyPassWould) {
    const InterplayCase cases[] = {
        {"a file where a later embedded file needs a directory",
         {Embedded("x"), Embedded("x/y")},
         {},
         WriteFailed},
        {"a file where a later patched file needs a directory",
         {Embedded("x"), Patched("x/y")},
         {"Backup/x/y"},
         ReplaceFailed},
        {"a directory where a later file goes",
         {Patched("x/y"), Embedded("x")},
         {"Backup/x/y"},
         WriteFailed},
        {"a file where the case lookup finds the later directory",
         {Embedded("X"), Embedded("x/y")},
         {},
         WriteFailed},
        {"a file named like the backup directory",
         {Embedded("Backup"), Patched("a.txt")},
         {"a.txt"},
         BackupFailed},
        {"a file named like a subdirectory of the backup directory",
         {Embedded("Backup/sub"), Patched("sub/a.txt")},
         {"sub/a.txt"},
         BackupFailed},
        {"the backup directory where a later file goes",
         {Patched("a.txt"), Embedded("Backup")},
         {"a.txt"},
         WriteFailed},
        {"a file named like the backup directory when nothing is backed up",
         {Embedded("a.txt"), Embedded("Backup")},
         {},
         ""},
        {"files beside each other", {Embedded("x/y"), Patched("x/z")}, {"x/z"}, ""},
    };
    for (const InterplayCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDirectory scratch;
        const PatchDescription patch = {{}, c.entries};
        WriteRunPatch(patch, scratch / "p.pat");
        MakeDirectories(scratch / "app");
        for (const std::string& name : c.installed) {
            MakeDirectories(scratch / ("app/" + name.substr(0, name.rfind('/') + 1)));
            WriteFileBytes(scratch / ("app/" + name), OldBytes);
        }
        const TreeSnapshot before = SnapshotTree(scratch / "app");
        const ProcessResult result =
            RunInDirectory(scratch.Path, {"p.pat", "app"}, "", scratch / "disk");
        if (c.message.empty()) {
            EXPECT_EQ(result.Status, 0) << result.Err;
            continue;
        }
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Out.find("Tests Ok"), std::string::npos) << result.Out;
        EXPECT_NE(result.Err.find(c.message), std::string::npos) << result.Err;
        EXPECT_TRUE(result.TempLeftovers.empty());
        ExpectTree(before, scratch / "app");
    }
}

}  // namespace
