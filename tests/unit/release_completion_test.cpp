// The applier over a patch with a release manifest, in process: files the new release no longer
// has moved to the backup directory (a changed one kept), emptied directories removed, a new path
// made complete from the old tree, execute bits from the release, and the verification of a tree.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "container/release_manifest.h"
#include "engine/entry_processing.h"
#include "engine/kept_results.h"
#include "engine/release_completion.h"
#include "engine/tree_verification.h"
#include "filesupport/checksum.h"
#include "state/run_state.h"
#include "support/captured_output.h"
#include "support/patch_entries.h"
#include "support/patch_fixture.h"
#include "support/test_support.h"

namespace {

using Tree = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // names with "/"

const std::uint32_t Stamp = DosTime(2024, 5, 1, 12, 0, 0);

std::string ManifestName(std::string name) {
    for (char& c : name) {
        c = c == '/' ? '\\' : c;
    }
    return name;
}

std::uint32_t ChecksumOf(const std::string& bytes) {
    return BufferChecksum(bytes.data(), static_cast<std::int64_t>(bytes.size()), 0, 0);
}

// The manifest of a new release and of the files one old release had that it has no longer.
ReleaseManifest ManifestOf(const Files& release, const std::set<std::string>& executables,
                           const Files& gone, const Tree& emptyDirectories = {}) {
    ReleaseManifest manifest;
    for (const auto& [name, bytes] : release) {
        manifest.Files.push_back({ManifestName(name), static_cast<std::int64_t>(bytes.size()),
                                  ChecksumOf(bytes), executables.count(name) != 0});
    }
    OldReleaseRecord old;
    for (const auto& [name, bytes] : gone) {
        old.Gone.push_back(
            {ManifestName(name), static_cast<std::int64_t>(bytes.size()), ChecksumOf(bytes)});
    }
    manifest.OldReleases.push_back(old);
    for (const std::string& directory : emptyDirectories) {
        manifest.EmptyDirectories.push_back(ManifestName(directory));
    }
    return manifest;
}

unsigned ModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0u;
}

// The mode a file is expected to end with, written as its POSIX mode. Windows keeps no execute
// bits: there every file a run writes or keeps is a plain writable one, whatever the release says.
unsigned ExpectedMode([[maybe_unused]] unsigned posixMode) {
#if defined(_WIN32)
    const unsigned WritableFileMode = 0666;
    return WritableFileMode;
#else
    return posixMode;
#endif
}

unsigned NewFileMode(unsigned bits) {
    const mode_t mask = umask(0);
    umask(mask);
    return bits & ~mask;
}

// Expected lines, written with "\n" and names with "/", as the program shows them.
std::string ShownLines(const std::string& text) {
    return ShownPath(ProgramLines(text));
}

class ReleaseCompletionTest : public testing::Test {
  protected:
    void SetUp() override {
        MakeDirectories(scratch / "old");
        MakeDirectories(scratch / "tmp");
    }
    void TearDown() override {
        // A check pass keeps its results for the apply pass; one that failed has none to follow.
        DiscardKeptResults();
        CloseTestPatch();
        ManifestLoaded = false;
        EXPECT_EQ(ListTree(scratch / "tmp"), Tree{});
    }

    void Place(const std::string& tree, const Files& files) {
        for (const auto& [name, bytes] : files) {
            const std::string path = scratch / (tree + "/" + name);
            MakeDirectories(std::filesystem::path(path).parent_path().string());
            WriteFileBytes(path, bytes);
        }
    }
    // The patch from old/ to the target, with the manifest as the loaded patch's.
    void Open(const std::vector<PatchEntry>& entries, const ReleaseManifest& manifest,
              const std::string& target = "old") {
        PatchSettings settings;
        OpenTestPatch({settings, entries}, scratch / "patch.vnx", scratch / "old", scratch / target,
                      scratch / "tmp/");
        LoadedManifest = manifest;
        ManifestLoaded = true;
    }
    // A check pass, then the apply pass; the apply pass's lines.
    std::string Apply() {
        const PassResult check = RunPass(Pass::Check);
        EXPECT_TRUE(check.Result) << check.Out;
        const PassResult apply = RunPass(Pass::Apply);
        EXPECT_TRUE(apply.Result) << apply.Out;
        return apply.Out;
    }
    std::string Path(const std::string& name) const { return scratch / name; }

    ScratchDirectory scratch;
};

using ReleaseCompletionDeathTest = ReleaseCompletionTest;

const std::string Kept = Pattern(2000, 1);
const std::string OldTool = Pattern(5000, 2);
const std::string NewTool = Pattern(5000, 2) + "v2";

// Gone files: one as released goes to the backup directory, one the user changed stays with one
// line, a whole directory goes and the directory with it; a directory that still holds a file of
// the user's stays. A second run changes nothing.
TEST_F(ReleaseCompletionTest, GoneFilesGoToTheBackupDirectoryUnlessChanged) {
    const Files gone = {{"old.js", Pattern(700, 3)},
                        {"edited.js", Pattern(800, 4)},
                        {"lib/a.d.ts", Pattern(900, 5)},
                        {"lib/b.d.ts", Pattern(100, 6)},
                        {"docs/x.md", Pattern(300, 7)}};
    Place("old", gone);
    Place("old", {{"tool", OldTool}, {"kept.txt", Kept}, {"docs/mine.txt", "the user's"}});
    WriteFileBytes(Path("old/edited.js"), "changed by the user");
    Open({PatchedFile("tool", {OldTool}, NewTool, Stamp)},
         ManifestOf({{"tool", NewTool}, {"kept.txt", Kept}}, {}, gone));

    const std::string out = Apply();
    EXPECT_EQ(out, ShownLines("Patching file \"tool\": (ok)\n"
                              "Removing old file \"docs/x.md\".\n"
                              "Keeping changed file \"edited.js\", which the new release no "
                              "longer has.\n"
                              "Removing old file \"lib/a.d.ts\".\n"
                              "Removing old file \"lib/b.d.ts\".\n"
                              "Removing old file \"old.js\".\n"));
    EXPECT_EQ(ListTree(Path("old")),
              (Tree{"Backup/", "Backup/docs/", "Backup/docs/x.md", "Backup/lib/",
                    "Backup/lib/a.d.ts", "Backup/lib/b.d.ts", "Backup/old.js", "Backup/tool",
                    "docs/", "docs/mine.txt", "edited.js", "kept.txt", "tool"}));
    EXPECT_EQ(ReadFileBytes(Path("old/Backup/lib/a.d.ts")), gone.at("lib/a.d.ts"));
    EXPECT_EQ(ReadFileBytes(Path("old/edited.js")), "changed by the user");

    const Tree after = ListTree(Path("old"));
    CloseTestPatch();
    Open({PatchedFile("tool", {OldTool}, NewTool, Stamp)},
         ManifestOf({{"tool", NewTool}, {"kept.txt", Kept}}, {}, gone));
    EXPECT_EQ(Apply(), ProgramLines("Patching file \"tool\": (ok, already updated)\n"
                                    "Keeping changed file \"edited.js\", which the new release "
                                    "no longer has.\n"));
    EXPECT_EQ(ListTree(Path("old")), after);
}

// A gone file whose backup exists: with the same bytes it is simply removed, with other bytes it
// is kept beside the backup; a backup is never overwritten.
TEST_F(ReleaseCompletionTest, AnEarlierBackupIsNeverOverwritten) {
    const Files gone = {{"same.js", Pattern(500, 8)}, {"other.js", Pattern(600, 9)}};
    Place("old", gone);
    Place("old", {{"Backup/same.js", gone.at("same.js")}, {"Backup/other.js", "the original"}});
    Open({}, ManifestOf({}, {}, gone));
    Apply();
    EXPECT_EQ(ListTree(Path("old")),
              (Tree{"Backup/", "Backup/other.js", "Backup/other.js.1", "Backup/same.js"}));
    EXPECT_EQ(ReadFileBytes(Path("old/Backup/other.js")), "the original");
    EXPECT_EQ(ReadFileBytes(Path("old/Backup/other.js.1")), gone.at("other.js"));
}

// A gone file that cannot go to the backup directory fails the check, before anything changes:
// a quiet check says so, a verbose one ends the run with the denied backup.
TEST_F(ReleaseCompletionDeathTest, AGoneFileThatCannotBeMovedFailsTheCheck) {
    const Files gone = {{"old.js", Pattern(500, 8)}};
    Place("old", gone);
    Place("old", {{"tool", OldTool}});
    WriteFileBytes(Path("old/Backup"), "a file where the backup directory goes");
    Open({PatchedFile("tool", {OldTool}, NewTool, Stamp)},
         ManifestOf({{"tool", NewTool}}, {}, gone));
    EXPECT_FALSE(RunPass(Pass::QuietCheck).Result);
    EXPECT_EXIT(RunPass(Pass::Check), testing::ExitedWithCode(1),
                "Error, access denied for moving this file to backup dir");
    EXPECT_EQ(ReadFileBytes(Path("old/tool")), OldTool);
    EXPECT_EQ(ReadFileBytes(Path("old/old.js")), gone.at("old.js"));
}

// A single-file patch keeps no backups: the file it replaces is gone once the new one is in
// place, and its target is that one file. A file its manifest lists as gone lies outside the
// target, so it stays, as every file beside a replaced one does, and no backup directory appears.
TEST_F(ReleaseCompletionTest, APatchThatKeepsNoBackupsRemovesNothing) {
    const Files gone = {{"tool.old", Pattern(600, 12)}};
    Place("old", gone);
    Place("old", {{"tool", OldTool}});
    PatchSettings settings;
    settings.DirectoryPatch = false;
    OpenTestPatch({settings, {PatchedFile("tool", {OldTool}, NewTool, Stamp)}},
                  scratch / "patch.vnx", Path("old/tool"), Path("old/tool"), scratch / "tmp/");
    LoadedManifest = ManifestOf({{"tool", NewTool}}, {}, gone);
    ManifestLoaded = true;
    const PassResult check = RunPass(Pass::Check);
    ASSERT_TRUE(check.Result) << check.Out;
    EXPECT_TRUE(RunPass(Pass::Apply).Result);
    EXPECT_EQ(ListTree(Path("old")), (Tree{"tool", "tool.old"}));
    EXPECT_EQ(ReadFileBytes(Path("old/tool")), NewTool);
    EXPECT_EQ(ReadFileBytes(Path("old/tool.old")), gone.at("tool.old"));
}

// To a new path the whole release arrives: the patched file, the files the patch leaves out
// copied from the old tree with their execute bits and time stamps, and its empty directory.
TEST_F(ReleaseCompletionTest, ANewPathReceivesTheWholeRelease) {
    const Files release = {
        {"tool", NewTool}, {"bin/run", Pattern(3000, 10)}, {"lib/data.bin", Pattern(4000, 11)}};
    Place("old", {{"tool", OldTool},
                  {"bin/run", release.at("bin/run")},
                  {"lib/data.bin", release.at("lib/data.bin")},
                  {"gone.txt", "old"}});
    chmod(Path("old/bin/run").c_str(), 0755);
    chmod(Path("old/tool").c_str(), 0755);
    Open({PatchedFile("tool", {OldTool}, NewTool, Stamp)},
         ManifestOf(release, {"tool", "bin/run"}, {{"gone.txt", "old"}}, {"cache"}), "new");

    EXPECT_EQ(Apply(), ShownLines("Patching file \"tool\": (ok)\n"
                                  "Copying file \"bin/run\".\n"
                                  "Copying file \"lib/data.bin\".\n"));
    EXPECT_EQ(ListTree(Path("new")),
              (Tree{"bin/", "bin/run", "cache/", "lib/", "lib/data.bin", "tool"}));
    for (const auto& [name, bytes] : release) {
        EXPECT_EQ(ReadFileBytes(Path("new/" + name)), bytes) << name;
    }
    EXPECT_EQ(ModeOf(Path("new/tool")), ExpectedMode(NewFileMode(0777)));
    EXPECT_EQ(ModeOf(Path("new/bin/run")), ExpectedMode(NewFileMode(0777)));
    EXPECT_EQ(ModeOf(Path("new/lib/data.bin")), ExpectedMode(NewFileMode(0666)));
    EXPECT_EQ(ModificationTime(Path("new/bin/run")), ModificationTime(Path("old/bin/run")));
    EXPECT_EQ(PlannedReleaseWork().Copies, 2);
}

// A file to copy that the old tree does not hold as released: the check fails before anything is
// written, naming the file.
TEST_F(ReleaseCompletionTest, ACopyWhoseSourceDiffersFailsTheCheck) {
    Place("old", {{"tool", OldTool}, {"lib/data.bin", "edited"}});
    Open({PatchedFile("tool", {OldTool}, NewTool, Stamp)},
         ManifestOf({{"tool", NewTool}, {"lib/data.bin", Pattern(400, 12)}}, {}, {}), "new");
    const PassResult check = RunPass(Pass::Check);
    EXPECT_FALSE(check.Result);
    EXPECT_EQ(check.Out, ShownLines("Checking patchinfo for file \"tool\": (ok)\n"
                                    "Checking patchinfo for file \"lib/data.bin\": (no matching "
                                    "source)\nError, cannot create new file, but patched "
                                    "software won't work without it.\n"));
    EXPECT_FALSE(RunPass(Pass::QuietCheck).Result);
    EXPECT_FALSE(PathExists(Path("new")));
}

// The release's execute bit: given to new and embedded files, taken from a patched file in place
// that the release makes plain, given to one it makes executable; a file whose bit is right keeps
// its mode.
TEST_F(ReleaseCompletionTest, ExecuteBitsFollowTheRelease) {
    const std::string script = Pattern(1000, 13);
    Place("old", {{"made-plain", OldTool}, {"made-executable", OldTool}, {"stays", OldTool}});
    chmod(Path("old/made-plain").c_str(), 0755);
    chmod(Path("old/made-executable").c_str(), 0640);
    chmod(Path("old/stays").c_str(), 0750);
    Open({PatchedFile("made-plain", {OldTool}, NewTool, Stamp),
          PatchedFile("made-executable", {OldTool}, NewTool, Stamp),
          PatchedFile("stays", {OldTool}, NewTool, Stamp),
          EmbeddedFile("bin/new-script", script, Stamp)},
         ManifestOf({{"made-plain", NewTool},
                     {"made-executable", NewTool},
                     {"stays", NewTool},
                     {"bin/new-script", script}},
                    {"made-executable", "stays", "bin/new-script"}, {}));
    Apply();
    EXPECT_EQ(ModeOf(Path("old/made-plain")), ExpectedMode(0644));
    EXPECT_EQ(ModeOf(Path("old/made-executable")), ExpectedMode(0640 | NewFileMode(0111)));
    EXPECT_EQ(ModeOf(Path("old/stays")), ExpectedMode(0750));
    EXPECT_EQ(ModeOf(Path("old/bin/new-script")), ExpectedMode(NewFileMode(0777)));
}

struct VerifyCase {
    const char* what;
    Files tree;  // over the release
    Tree removed;
    std::string lines;
};

// The verification names each file that is not as released, and only those; the backup directory
// is no part of the tree.
TEST_F(ReleaseCompletionTest, VerificationNamesEveryDifference) {
    const Files release = {{"tool", NewTool}, {"lib/a.js", Pattern(600, 14)}};
    const Files gone = {{"lib/old.js", Pattern(500, 15)}};
    const VerifyCase cases[] = {
        {"exact", {{"Backup/tool", OldTool}}, {}, ""},
        {"changed", {{"lib/a.js", "edited"}}, {}, "File \"lib/a.js\": (changed)\n"},
        {"old version", {{"tool", OldTool}}, {}, "File \"tool\": (old version)\n"},
        {"missing", {}, {"lib/a.js"}, "File \"lib/a.js\": (missing)\n"},
        {"left over", gone, {}, "File \"lib/old.js\": (left over from an old release)\n"},
        {"extra", {{"notes.txt", "mine"}}, {}, "File \"notes.txt\": (not in the new release)\n"},
        {"several",
         {{"tool", "edited"}, {"z/extra", "x"}},
         {"lib/a.js"},
         "File \"lib/a.js\": (missing)\nFile \"tool\": (changed)\n"
         "Directory \"cache\": (missing)\nFile \"z/extra\": (not in the new release)\n"},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory tree;
        Place("old", {{"tool", OldTool}});
        Open({PatchedFile("tool", {OldTool}, NewTool, Stamp)},
             ManifestOf(release, {}, gone, {"cache"}));
        const std::string root = tree / "app";
        for (const Files* files : {&release, &c.tree}) {
            for (const auto& [name, bytes] : *files) {
                const std::string path = root + "/" + name;
                MakeDirectories(path.substr(0, path.rfind('/')));
                WriteFileBytes(path, bytes);
            }
        }
        if (std::string(c.what) != "several") {
            MakeDirectories(root + "/cache");
        }
        for (const std::string& name : c.removed) {
            std::remove((root + "/" + name).c_str());
        }
        CaptureStandardOutput();
        const std::int32_t differences = VerifyTreeAgainstRelease(root);
        EXPECT_EQ(CapturedStandardOutput(), ShownLines(c.lines));
        EXPECT_EQ(differences, std::count(c.lines.begin(), c.lines.end(), '\n'));
        CloseTestPatch();
    }
}

}  // namespace
