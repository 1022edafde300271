// Names a patch must not use, run through the whole program: each is refused as a corrupted patch
// in the check pass, before anything is shown of it or changed, in test mode and applying alike.
#include <gtest/gtest.h>

#include "maker/patch_maker.h"
#include "support/run_fixture.h"
#include "support/test_support.h"

namespace {

void ExpectRefusedUnchanged(const std::string& patch, const std::string& dir) {
    const TreeSnapshot before = SnapshotTree(dir);
    for (const char* mode : {"-t", "apply"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> arguments = {patch, dir};
        if (std::string(mode) == "-t") {
            arguments.insert(arguments.begin(), mode);
        }
        const ProcessResult result = RunProgram(arguments);
        EXPECT_EQ(result.Status, 1);
        EXPECT_TRUE(result.Err.ends_with(ProgramLines("\nError, patch is corrupted!\n")))
            << result.Err;
        EXPECT_EQ(result.Out.find('\x1b'), std::string::npos);
        EXPECT_EQ(result.Err.find('\x1b'), std::string::npos);
        EXPECT_TRUE(result.TempLeftovers.empty());
        ExpectTree(before, dir);
    }
}

// An embedded entry under the name of an earlier patched one would put the first entry's new file
// in the backup directory, over the user's original.
TEST(HostileNames, RepeatedEntryNameIsRefused) {
    ScratchDirectory dir;
    PatchDescription patch = {{},
                              {PatchedFile("docs/a.txt", {Pattern(800, 1)}, Pattern(800, 2), 0),
                               EmbeddedFile("", "other", 0)}};
    patch.Entries[1].Name = "docs/a.txt";  // the same file, with the other separator
    WriteFileBytes(dir / "p.pat", MakePatch(patch));
    MakeDirectories(dir / "app/docs");
    WriteFileBytes(dir / "app/docs/a.txt", Pattern(800, 1));
    ExpectRefusedUnchanged(dir / "p.pat", dir / "app");
}

// A second name for the file of an earlier entry would leave that entry's new file in the backup
// directory as a replaced file, which was never the user's. Names are compared as the file system
// compares them, and as the case lookup finds them: one that only exists once the earlier entry is
// installed is that entry's file too.
TEST(HostileNames, SecondNameForOneFileIsRefused) {
    struct Case {
        const char* first;
        const char* second;
        bool installed;  // the first entry's file exists before the run
    };
    std::vector<Case> cases = {{"a.txt", "./a.txt", true},
                               {"a.txt", ".//a.txt", true},
                               {"docs/b.txt", "docs//b.txt", true},
                               {"docs/b.txt", "docs/./b.txt", true},
                               {"a.txt", "A.TXT", true},
                               {"a.txt", "A.TXT", false},
                               {"docs/b.txt", "DOCS/B.TXT", false},
                               {"docs/b.txt", "Docs/b.txt", true}};
#if defined(MENDRIX_UNDER_WINE)
    cases.insert(cases.end(), {{"a.txt", "a.txt.", true},
                               {"a.txt", "a.txt ", true},
                               {"docs/b.txt", "docs. /b.txt", true}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        ScratchDirectory dir;
        const std::string first = c.first;
        PatchDescription patch = {{},
                                  {PatchedFile(first, {Pattern(800, 1)}, Pattern(800, 2), 0),
                                   EmbeddedFile("", "other", 0)}};
        patch.Entries[1].Name = c.second;
        WriteFileBytes(dir / "p.pat", MakePatch(patch));
        MakeDirectories(dir / "app/docs");
        if (c.installed) {
            WriteFileBytes(dir / ("app/" + first), Pattern(800, 1));
        } else {
            // The first entry's old file is found in the backup directory below the source.
            MakeDirectories(dir / "app/Backup/docs");
            WriteFileBytes(dir / ("app/Backup/" + first), Pattern(800, 1));
        }
        ExpectRefusedUnchanged(dir / "p.pat", dir / "app");
    }
}

// Control characters in a name would reach the terminal (an escape sequence retitles it) and the
// system calls (a NUL cuts the name short).
TEST(HostileNames, ControlCharactersInNamesAreRefused) {
    for (const std::string& name : {std::string("\x1b]0;title\x07"), std::string("..\0x", 4)}) {
        ScratchDirectory dir;
        // The maker refuses such names: the records are written as they stand.
        ContainerRecords records;
        records.Header = MakePatchHeader(DirectoryPatchMode, 0, 0);
        EntryRecords entry;
        entry.Kind = EmbeddedFileKind;
        entry.Name = name;
        entry.Contents = "contents";
        entry.EmbeddedSize = 8;
        records.Entries = {entry};
        WriteFileBytes(dir / "p.pat", WriteContainer(records));
        MakeDirectories(dir / "app");
        WriteFileBytes(dir / "app/kept.txt", "kept");
        ExpectRefusedUnchanged(dir / "p.pat", dir / "app");
    }
}

}  // namespace
