// A new file that no old release holds under its name, made from an old file that resembles it:
// the patch applies in place though that old file is itself replaced by the same patch, well
// before (more files than the applier installs at once lie between the two names), and though the
// backup directory already holds a different original of it.
#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace {

TEST(SimilarOldFile, NewFileMadeFromAReplacedOldFileAppliesInPlace) {
    ScratchDirectory scratch;
    const std::string base = Pattern(6000, 31);
    for (const std::string tree : {"old", "new", "app"}) {
        MakeDirectories(scratch / tree + "/lib");
    }
    WriteFileBytes(scratch / "old/lib/a.js", base);
    WriteFileBytes(scratch / "new/lib/a.js", base.substr(0, 3000) + "changed" + base.substr(3007));
    WriteFileBytes(scratch / "new/lib/b.js", base.substr(0, 5000) + "new in b" + base.substr(5008));
    for (int k = 0; k < 200; ++k) {
        const std::string name = "lib/a" + std::to_string(1000 + k) + ".txt";
        WriteFileBytes(scratch / "old/" + name, "old " + name);
        WriteFileBytes(scratch / "app/" + name, "old " + name);
        WriteFileBytes(scratch / "new/" + name, "new " + name);
    }
    const ProcessResult made = RunMaker({"-v", "-o", "p.pat", "new", "old"}, scratch.Path);
    ASSERT_EQ(made.Status, 0) << made.Err;
    // The entry that reads a.js comes before the one that replaces it.
    const std::string firstLines = "patched   lib/b.js: 1 old version, from lib/a.js" +
                                   ProgramLineBreak() + "patched   lib/a.js: 1 old version" +
                                   ProgramLineBreak();
    EXPECT_EQ(made.Out.find(firstLines), made.Out.find("patched")) << made.Out;

    WriteFileBytes(scratch / "app/lib/a.js", base);
    MakeDirectories(scratch / "app/Backup/lib");
    WriteFileBytes(scratch / "app/Backup/lib/a.js", "the user's original of an earlier release");
    const ProcessResult applied = RunProgram({scratch / "p.pat", scratch / "app"});
    ASSERT_EQ(applied.Status, 0) << applied.Err;
    EXPECT_EQ(ReadFileBytes(scratch / "app/lib/a.js"), ReadFileBytes(scratch / "new/lib/a.js"));
    EXPECT_EQ(ReadFileBytes(scratch / "app/lib/b.js"), ReadFileBytes(scratch / "new/lib/b.js"));
    EXPECT_EQ(ReadFileBytes(scratch / "app/Backup/lib/a.js"),
              "the user's original of an earlier release");
}

// Of old files of the new file's kind and size, the one whose name is closest is tried first: a
// file named like the new one, which holds most of it, is the old version chosen.
TEST(SimilarOldFile, TheOldFileOfTheClosestNameIsChosen) {
    ScratchDirectory scratch;
    const std::string widget = Pattern(6000, 41);
    for (const std::string tree : {"old", "new"}) {
        MakeDirectories(scratch / tree + "/lib");
        WriteFileBytes(scratch / tree + "/lib/alpha.js", Pattern(6000, 42));
        WriteFileBytes(scratch / tree + "/lib/omega.js", Pattern(6000, 43));
        WriteFileBytes(scratch / tree + "/lib/widget.js", widget);
    }
    WriteFileBytes(scratch / "new/lib/widget2.js",
                   widget.substr(0, 3000) + "version two" + widget.substr(3011));
    const ProcessResult made = RunMaker({"-v", "-o", "p.pat", "new", "old"}, scratch.Path);
    ASSERT_EQ(made.Status, 0) << made.Err;
    EXPECT_NE(made.Out.find("patched   lib/widget2.js: 1 old version, from lib/widget.js"),
              std::string::npos)
        << made.Out;
}

}  // namespace
