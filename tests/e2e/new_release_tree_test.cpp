// Tree patches made by the maker from trees on disk, so that they carry the release manifest, and
// applied by the built program: files the new release no longer has go to the backup directory
// (a changed one stays), emptied directories go, execute bits follow the release, a new path
// receives the whole release, and a second run changes nothing. The whole outputs of --verify and
// of a test run are command-line cases in tests/cli.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "support/run_fixture.h"

namespace {

// A file as a tree holds it: its bytes and whether it is executable. A name ending in "/" is an
// empty directory.
struct TreeFile {
    std::string Bytes;
    bool Executable = false;

    bool operator==(const TreeFile&) const = default;
};
using Tree = std::map<std::string, TreeFile>;  // names with "/"

constexpr mode_t ExecutableMode = 0755;
constexpr mode_t PlainMode = 0644;

void PlaceTree(const Tree& tree, const std::string& dir) {
    MakeDirectories(dir);
    for (const auto& [name, file] : tree) {
        const std::string path = dir + "/" + name;
        if (name.back() == '/') {
            MakeDirectories(path);
            continue;
        }
        MakeDirectories(path.substr(0, path.rfind('/')));
        WriteFileBytes(path, file.Bytes);
        chmod(path.c_str(), file.Executable ? ExecutableMode : PlainMode);
    }
}

bool IsExecutable(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IXUSR) != 0;
}

unsigned ModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

// The tree below dir: every file with its bytes and execute bit (Windows files have none), and
// every empty directory.
Tree TreeBelow(const std::string& dir) {
    Tree tree;
    const std::vector<std::string> names = ListTree(dir);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        const bool directory = name.back() == '/';
        const bool holdsSomething = k + 1 < names.size() && names[k + 1].starts_with(name);
        if (!directory) {
            const std::string path = dir + "/" + name;
            tree[name] = {ReadFileBytes(path), !RunsUnderWine() && IsExecutable(path)};
        } else if (!holdsSomething) {
            tree[name] = {};
        }
    }
    return tree;
}

// What the tree is on Windows, which has no execute bits.
Tree AsInstalled(Tree tree) {
    if (RunsUnderWine()) {
        for (auto& [name, file] : tree) {
            file.Executable = false;
        }
    }
    return tree;
}

std::string Edited(std::string bytes, const std::string& insert) {
    return bytes.insert(bytes.size() / 2, insert);
}

const std::string Tool = Pattern(6000, 1);
const std::string Readme = Pattern(3000, 2);
const std::string Gone = Pattern(2000, 3);
const std::string GoneToo = Pattern(1500, 4);
const std::string Same = Pattern(1000, 5);

// Makes @/p.pat from @/new and the old trees @/old1, @/old2 ..., each placed first.
void MakeReleasePatch(const ScratchDirectory& scratch, const Tree& release,
                      const std::vector<Tree>& oldReleases) {
    PlaceTree(release, scratch / "new");
    std::vector<std::string> arguments = {"-o", "p.pat", "new"};
    for (std::size_t k = 0; k < oldReleases.size(); ++k) {
        const std::string name = "old" + std::to_string(k + 1);
        PlaceTree(oldReleases[k], scratch / name);
        arguments.push_back(name);
    }
    const ProcessResult made = RunMaker(arguments, scratch.Path);
    ASSERT_EQ(made.Status, 0) << made.Err;
}

ProcessResult Apply(const ScratchDirectory& scratch, const std::vector<std::string>& places) {
    std::vector<std::string> arguments = {"p.pat"};
    arguments.insert(arguments.end(), places.begin(), places.end());
    return RunInDirectory(scratch.Path, arguments, "", scratch / "disk");
}

std::string RemovingLine(const std::string& name) {
    return ProgramLines("Removing old file \"" + ShownPath(name) + "\".\n");
}

std::string KeepingLine(const std::string& name) {
    return ProgramLines("Keeping changed file \"" + ShownPath(name) +
                        "\", which the new release no longer has.\n");
}

// The lines of the output that tell of files the release no longer has, in order.
std::vector<std::string> RemovalLines(const std::string& out) {
    std::vector<std::string> lines;
    const std::string lineBreak = ProgramLineBreak();
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find(lineBreak, start);
        const std::size_t next = end == std::string::npos ? out.size() : end + lineBreak.size();
        const std::string line = out.substr(start, next - start);
        if (line.starts_with("Removing old file") || line.starts_with("Keeping changed file")) {
            lines.push_back(line);
        }
        start = next;
    }
    return lines;
}

struct InPlaceCase {
    const char* what;
    Tree oldRelease;
    Tree release;
    Tree userChanges;  // written over the installed old release before the run
    Tree expected;     // the tree after the run, the backup directory included
    std::vector<std::string> lines;
};

// In place, the tree ends as exactly the new release beside what the user made, and everything
// the run took away is in the backup directory.
TEST(NewReleaseTree, InPlaceTheTreeBecomesTheNewRelease) {
    const Tree common = {{"readme.txt", {Readme}}, {"bin/tool", {Tool, true}}};
    const Tree release = {{"readme.txt", {Edited(Readme, "v2")}}, {"bin/tool", {Tool, true}}};
    const std::string changed = Edited(Gone, "mine");
    const InPlaceCase cases[] = {
        {"an unchanged file the release no longer has",
         {{"readme.txt", {Readme}}, {"gone.txt", {Gone}}},
         {{"readme.txt", {Edited(Readme, "v2")}}},
         {},
         {{"readme.txt", {Edited(Readme, "v2")}},
          {"Backup/readme.txt", {Readme}},
          {"Backup/gone.txt", {Gone}}},
         {RemovingLine("gone.txt")}},
        {"a file the user changed stays",
         {{"readme.txt", {Readme}}, {"gone.txt", {Gone}}},
         {{"readme.txt", {Edited(Readme, "v2")}}},
         {{"gone.txt", {changed}}},
         {{"readme.txt", {Edited(Readme, "v2")}},
          {"Backup/readme.txt", {Readme}},
          {"gone.txt", {changed}}},
         {KeepingLine("gone.txt")}},
        {"a whole directory, nested, goes; its parent with other files stays",
         {{"readme.txt", {Readme}},
          {"lib/keep.js", {Same}},
          {"lib/old/a.js", {Gone}},
          {"lib/old/deep/b.js", {GoneToo}}},
         {{"readme.txt", {Edited(Readme, "v2")}}, {"lib/keep.js", {Same}}},
         {},
         {{"readme.txt", {Edited(Readme, "v2")}},
          {"lib/keep.js", {Same}},
          {"Backup/readme.txt", {Readme}},
          {"Backup/lib/old/a.js", {Gone}},
          {"Backup/lib/old/deep/b.js", {GoneToo}}},
         {RemovingLine("lib/old/a.js"), RemovingLine("lib/old/deep/b.js")}},
        {"an emptied directory that holds a file of the user's stays",
         {{"readme.txt", {Readme}}, {"lib/old/a.js", {Gone}}},
         {{"readme.txt", {Edited(Readme, "v2")}}},
         {{"lib/old/notes.txt", {"my notes"}}},
         {{"readme.txt", {Edited(Readme, "v2")}},
          {"lib/old/notes.txt", {"my notes"}},
          {"Backup/readme.txt", {Readme}},
          {"Backup/lib/old/a.js", {Gone}}},
         {RemovingLine("lib/old/a.js")}},
        {"a file gone with only the execute bit changed is still the old release's",
         {{"readme.txt", {Readme}}, {"bin/run", {Tool, true}}},
         {{"readme.txt", {Edited(Readme, "v2")}}},
         {{"bin/run", {Tool, false}}},
         {{"readme.txt", {Edited(Readme, "v2")}},
          {"Backup/readme.txt", {Readme}},
          {"Backup/bin/run", {Tool, false}}},
         {RemovingLine("bin/run")}},
        {"the release's empty directory is made, and a new executable file is executable",
         common,
         {{"readme.txt", {Edited(Readme, "v2")}},
          {"bin/tool", {Tool, true}},
          {"bin/start", {"#!/bin/sh\n", true}},
          {"cache/", {}}},
         {},
         {{"readme.txt", {Edited(Readme, "v2")}},
          {"bin/tool", {Tool, true}},
          {"bin/start", {"#!/bin/sh\n", true}},
          {"cache/", {}},
          {"Backup/readme.txt", {Readme}}},
         {}},
    };
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        MakeReleasePatch(scratch, c.release, {c.oldRelease});
        PlaceTree(c.oldRelease, scratch / "app");
        PlaceTree(c.userChanges, scratch / "app");
        const ProcessResult result = Apply(scratch, {"app"});
        ASSERT_EQ(result.Status, 0) << result.Err;
        EXPECT_TRUE(result.TempLeftovers.empty());
        EXPECT_EQ(TreeBelow(scratch / "app"), AsInstalled(c.expected));
        EXPECT_EQ(RemovalLines(result.Out), c.lines) << result.Out;
    }
}

// A patched file in place keeps its own permissions unless the release changes its execute
// bit; a file new to the tree gets the release's bit.
TEST(NewReleaseTree, ExecuteBitsFollowTheRelease) {
    if (RunsUnderWine()) {
        GTEST_SKIP() << "Windows files have no execute bits";
    }
    const Tree oldRelease = {
        {"bin/tool", {Tool, true}}, {"bin/script", {Readme, true}}, {"data.txt", {Gone}}};
    const Tree release = {{"bin/tool", {Edited(Tool, "v2"), true}},
                          {"bin/script", {Edited(Readme, "v2"), false}},
                          {"data.txt", {Edited(Gone, "v2")}},
                          {"bin/new", {GoneToo, true}}};
    ScratchDirectory scratch;
    MakeReleasePatch(scratch, release, {oldRelease});
    PlaceTree(oldRelease, scratch / "app");
    // The user's own permissions, which a patched file keeps.
    chmod((scratch / "app/bin/tool").c_str(), 0700);
    chmod((scratch / "app/data.txt").c_str(), 0600);
    const mode_t mask = umask(0);
    umask(mask);
    const ProcessResult result = Apply(scratch, {"app"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(ModeOf(scratch / "app/bin/tool"), 0700u);
    EXPECT_EQ(ModeOf(scratch / "app/bin/script"), 0644u);
    EXPECT_EQ(ModeOf(scratch / "app/data.txt"), 0600u);
    EXPECT_EQ(ModeOf(scratch / "app/bin/new"), 0777u & ~mask & ExecutableMode);
    EXPECT_EQ(ReadFileBytes(scratch / "app/bin/new"), GoneToo);

    // A verification sees an execute bit lost.
    chmod((scratch / "app/bin/new").c_str(), PlainMode);
    const ProcessResult verified =
        RunInDirectory(scratch.Path, {"--verify", "p.pat", "app"}, "", scratch / "disk");
    EXPECT_EQ(verified.Status, 1);
    EXPECT_EQ(verified.Out,
              "File \"bin/new\": (executable bit differs)\n\n"
              "Differences from the new release in \"app\": 1.\n");
}

// To a new path: the files the patch leaves out as unchanged are copied, so that the new path
// holds exactly the release with its execute bits and empty directories, from either old release;
// the old tree stays as it was.
TEST(NewReleaseTree, ANewPathReceivesTheWholeRelease) {
    const Tree first = {{"readme.txt", {Readme}},
                        {"bin/tool", {Tool, true}},
                        {"lib/same.js", {Same}},
                        {"lib/gone.js", {Gone}}};
    Tree second = first;
    second["readme.txt"] = {Edited(Readme, "v1.1")};
    const Tree release = {{"readme.txt", {Edited(Readme, "v2")}},
                          {"bin/tool", {Tool, true}},
                          {"bin/new", {GoneToo, true}},
                          {"lib/same.js", {Same}},
                          {"cache/", {}}};
    for (const Tree* installed : {&first, static_cast<const Tree*>(&second)}) {
        SCOPED_TRACE(installed == &first ? "first old release" : "second old release");
        ScratchDirectory scratch;
        MakeReleasePatch(scratch, release, {first, second});
        PlaceTree(*installed, scratch / "app");
        const ProcessResult result = Apply(scratch, {"app", "out"});
        ASSERT_EQ(result.Status, 0) << result.Err;
        EXPECT_TRUE(result.TempLeftovers.empty());
        EXPECT_EQ(TreeBelow(scratch / "out"), AsInstalled(release));
        EXPECT_EQ(TreeBelow(scratch / "app"), AsInstalled(*installed));
        EXPECT_NE(
            result.Out.find(ProgramLines("Copying file \"" + ShownPath("lib/same.js") + "\".\n")),
            std::string::npos)
            << result.Out;
    }
}

// A copy is checked against the release as it is made: an old tree whose unchanged file was
// edited fails the check, and the new path is not made.
TEST(NewReleaseTree, ANewPathFromAnEditedTreeFailsTheCheck) {
    const Tree oldRelease = {{"readme.txt", {Readme}}, {"lib/same.js", {Same}}};
    const Tree release = {{"readme.txt", {Edited(Readme, "v2")}}, {"lib/same.js", {Same}}};
    ScratchDirectory scratch;
    MakeReleasePatch(scratch, release, {oldRelease});
    PlaceTree(oldRelease, scratch / "app");
    WriteFileBytes(scratch / "app/lib/same.js", Edited(Same, "mine"));
    const ProcessResult result = Apply(scratch, {"app", "out"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(
        result.Out.find(ProgramLines("Checking patchinfo for file \"" + ShownPath("lib/same.js") +
                                     "\": (no matching source)\n")),
        std::string::npos)
        << result.Out;
    EXPECT_TRUE(result.Err.ends_with(NotApplicableMessage("app") + ProgramLineBreak()))
        << result.Err;
    EXPECT_FALSE(PathExists(scratch / "out/readme.txt"));
}

// A second run over the new release finds every file done: it changes nothing, removes nothing,
// and says each patched file was already updated.
TEST(NewReleaseTree, ASecondRunChangesNothing) {
    const Tree oldRelease = {
        {"readme.txt", {Readme}}, {"bin/tool", {Tool, true}}, {"lib/old/gone.js", {Gone}}};
    const Tree release = {{"readme.txt", {Edited(Readme, "v2")}}, {"bin/tool", {Tool, true}}};
    ScratchDirectory scratch;
    MakeReleasePatch(scratch, release, {oldRelease});
    PlaceTree(oldRelease, scratch / "app");
    ASSERT_EQ(Apply(scratch, {"app"}).Status, 0);
    const TreeSnapshot done = SnapshotTree(scratch / "app");
    const ProcessResult again = Apply(scratch, {"app"});
    EXPECT_EQ(again.Status, 0) << again.Err;
    ExpectTree(done, scratch / "app");
    EXPECT_EQ(again.Out,
              CheckingMessage("app") +
                  ProgramLines("Checking patchinfo for file \"readme.txt\": (ok, already "
                               "updated)\n\nTests Ok. Now applying the patch.\n\n"
                               "Patching file \"readme.txt\": (ok, already updated)\n"
                               "\nSuccessful!") +
                  ProgramLastLineEnd());
}

}  // namespace
