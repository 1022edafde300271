// Checking and applying the entries of a patch over real trees in a scratch directory: the
// per-entry lines, the files, backups and time stamps left behind, and the fatal ends.
#include "engine/entry_processing.h"
#include "engine/kept_results.h"
#include "engine/target_install.h"
#include "state/run_state.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "console/progress.h"
#include "platform/platform.h"
#include "support/patch_entries.h"
#include "support/patch_fixture.h"
#include "support/test_support.h"

namespace {

using Tree = std::vector<std::string>;

const std::uint32_t NewStamp = DosTime(1999, 7, 1, 20, 48, 10);
const std::uint32_t EmbeddedStamp = DosTime(2004, 2, 29, 6, 30, 0);

const std::string Checking = "Checking patchinfo for file \"";
const std::string Patching = "Patching file \"";
// Expected lines are written with "\n" and names with "/", and shown as the system shows them.
const std::string Ok = ProgramLines("(ok)\n");
const std::string AlreadyUpdated = ProgramLines("(ok, already updated)\n");
const std::string NoSource = ProgramLines(
    "(no matching source)\nError, cannot create new file, but patched software "
    "won't work without it.\n");
const std::string Optional = ProgramLines(
    "(no matching source)\nWarning, cannot create new file, but patched software "
    "will work without it.\n");
const std::string Required = NoSource;

// The last-write time a DOS time stamp gives: local time, at the offset in force now.
std::int64_t StampedTime(std::uint32_t dosTime) {
    return UtcSecondsOf(dosTime) - platform::CurrentUtcOffsetSeconds();
}

// An entry whose delta chain runs old -> new; the old version is found under the entry's name.
PatchEntry PatchedEntry(const std::string& name, const std::string& oldBytes,
                        const std::string& newBytes) {
    return PatchedFile(name, {oldBytes}, newBytes, NewStamp);
}

PatchEntry UpToDateEntry(const std::string& name, const std::string& bytes) {
    return PatchedFile(name, {}, bytes, NewStamp);
}

PatchEntry EmbeddedEntry(const std::string& name, const std::string& bytes) {
    return EmbeddedFile(name, bytes, EmbeddedStamp);
}

PatchSettings DirectorySettings(const std::string& backupDirName = "Backup") {
    PatchSettings settings;
    settings.BackupDirName = backupDirName;
    return settings;
}

PatchSettings SingleFileSettings() {
    PatchSettings settings;
    settings.DirectoryPatch = false;
    return settings;
}

class EntryProcessingTest : public testing::Test {
  protected:
    void SetUp() override {
        MakeDirectories(OldDir());
        MakeDirectories(NewDir());
        MakeDirectories(scratch / "tmp");
    }

    void TearDown() override {
        CloseTestPatch();
        EXPECT_EQ(ListTree(scratch / "tmp"), Tree{})
            << "files of ours left in the temporary directory";
    }

    std::string OldDir() const { return scratch / "old"; }
    std::string NewDir() const { return scratch / "new"; }
    std::string Old(const std::string& name) const { return scratch / ("old/" + name); }
    std::string New(const std::string& name) const { return scratch / ("new/" + name); }

    // A directory patch from old/ to new/, or a single-file patch between the two given files.
    void Open(const PatchDescription& patch) {
        OpenTestPatch(patch, scratch / "patch.vnx", OldDir(), NewDir(), scratch / "tmp/");
    }
    void OpenSingle(const PatchDescription& patch, const std::string& source,
                    const std::string& target) {
        OpenTestPatch(patch, scratch / "patch.vnx", source, target, scratch / "tmp/");
    }
    // A directory patch whose first entry's NewChecksum has these bits flipped, so that its
    // result fails.
    void OpenFlipped(const PatchDescription& patch, std::uint32_t flip) {
        ContainerRecords records = MakePatchRecords(patch);
        records.Entries[0].Header.NewChecksum ^= flip;
        OpenTestContainer(WriteContainer(records), scratch / "patch.vnx", OldDir(), NewDir(),
                          scratch / "tmp/");
    }

    // One pass; afterwards the temporary directory holds nothing but the buffered patch, and after
    // a check pass the results it keeps for the apply pass.
    PassResult RunCleanPass(Pass pass) {
        PassResult passed = RunPass(pass);
        if (pass != Pass::Apply) {
            DiscardKeptResults();
        }
        EXPECT_EQ(ListTree(scratch / "tmp"), Tree{"VNX0.tmp"});
        return passed;
    }

    ScratchDirectory scratch;
};

using EntryProcessingDeathTest = EntryProcessingTest;

TEST_F(EntryProcessingTest, TargetAlreadyNewIsLeftAlone) {
    const std::string newBytes = Pattern(3000, 1);
    WriteFileBytes(New("a.dat"), newBytes);
    WriteFileBytes(Old("a.dat"), Pattern(3000, 2));
    const std::int64_t before = ModificationTime(New("a.dat"));
    Open({DirectorySettings(), {PatchedEntry("a.dat", Pattern(3000, 2), newBytes)}});

    PassResult check = RunCleanPass(Pass::Check);
    EXPECT_TRUE(check.Result);
    EXPECT_EQ(check.Out, Checking + "a.dat\": " + AlreadyUpdated);
    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + "a.dat\": " + AlreadyUpdated);

    EXPECT_EQ(ListTree(NewDir()), (Tree{"a.dat"}));
    EXPECT_EQ(ReadFileBytes(New("a.dat")), newBytes);
    EXPECT_EQ(ModificationTime(New("a.dat")), before);
}

// The check pass keeps each verified result in the work directory; the apply pass that follows
// moves it into place instead of decoding it again, but only while the old file it came from still
// holds that version. A test run keeps nothing, and a check of another place drops what was kept.
TEST_F(EntryProcessingTest, ApplyPassInstallsWhatTheCheckKept) {
    const std::string v1 = Pattern(6000, 1), v2 = Pattern(6000, 3);
    const std::string newBytes = Pattern(6000, 2);
    const auto inode = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    WriteFileBytes(Old("a.dat"), v1);
    WriteFileBytes(Old("b.dat"), v1);
    WriteFileBytes(New("a.dat"), v1);
    WriteFileBytes(New("b.dat"), v1);
    Open({DirectorySettings(),
          {PatchedEntry("a.dat", v1, newBytes), PatchedEntry("b.dat", v1, newBytes)}});
    // Results are kept in a work directory of the run's own, which only that lets them leave.
    MakeDirectories(scratch / "work");
    ::Run.TempDir = platform::CreateWorkDirectory(scratch / "work" + platform::PathSeparator);
    ASSERT_FALSE(::Run.TempDir.empty());
    const auto keptFiles = [&] {
        Tree kept = ListTree(::Run.TempDir);
        std::erase_if(kept, [](const std::string& name) { return name.rfind("VNX", 0) != 0; });
        return kept;
    };

    ::Run.TestMode = true;
    EXPECT_TRUE(RunPass(Pass::Check).Result);
    EXPECT_EQ(keptFiles(), Tree{});
    ::Run.TestMode = false;

    EXPECT_TRUE(RunPass(Pass::Check).Result);
    const Tree kept = keptFiles();
    ASSERT_EQ(kept.size(), 2u);
    const auto firstKept = inode(::Run.TempDir + kept[0]);
    // The user changes b.dat's old file to another version meanwhile: its result is decoded anew,
    // from what the file holds now, and fails as a file without matching source.
    WriteFileBytes(Old("b.dat"), v2);
    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_FALSE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + "a.dat\": " + Ok + Patching + "b.dat\": " + NoSource);
    EXPECT_EQ(ReadFileBytes(New("a.dat")), newBytes);
    EXPECT_EQ(inode(New("a.dat")), firstKept);
    EXPECT_EQ(ModificationTime(New("a.dat")), StampedTime(NewStamp));
    EXPECT_EQ(ReadFileBytes(New("b.dat")), v1);

    WriteFileBytes(Old("b.dat"), v1);
    EXPECT_TRUE(RunPass(Pass::Check).Result);
    EXPECT_EQ(keptFiles().size(), 1u);
    const std::string source = ::Run.SourcePath;
    ::Run.SourcePath = scratch / "nowhere";
    EXPECT_FALSE(RunPass(Pass::QuietCheck).Result);
    EXPECT_EQ(keptFiles(), Tree{});
    ::Run.SourcePath = source;
}

TEST_F(EntryProcessingTest, SourceAlreadyNewIsCopiedWithoutBackup) {
    const std::string newBytes = Pattern(5000, 1);
    WriteFileBytes(Old("a.dat"), newBytes);
    WriteFileBytes(New("a.dat"), "something else");
    Open({DirectorySettings(), {PatchedEntry("a.dat", Pattern(4000, 2), newBytes)}});

    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + "a.dat\": " + Ok);

    EXPECT_EQ(ListTree(NewDir()), (Tree{"a.dat"}));
    EXPECT_EQ(ReadFileBytes(New("a.dat")), newBytes);
    EXPECT_EQ(ModificationTime(New("a.dat")), StampedTime(NewStamp));
    EXPECT_EQ(ReadFileBytes(Old("a.dat")), newBytes);
}

// The apply pass copies a source that its check pass found new without reading it first, checking
// the bytes as it copies them. A source changed meanwhile to another file of the same size is never
// installed as it stands: its copy is dropped, and the entry goes on from what the source holds
// now, the old version decoded, anything else without matching source.
TEST_F(EntryProcessingTest, SourceChangedSinceTheCheckIsNeverCopiedAsItStands) {
    const std::string v1 = Pattern(3000, 1), newBytes = Pattern(3000, 2);
    struct ChangeCase {
        std::string changedTo;
        bool applies;
        Tree newTree;
    };
    const ChangeCase cases[] = {
        {v1, true, {"a.dat", "b.dat"}},
        {Pattern(3000, 3), false, {"a.dat"}},
    };
    for (const ChangeCase& c : cases) {
        WriteFileBytes(Old("a.dat"), newBytes);
        WriteFileBytes(Old("b.dat"), newBytes);
        Open({DirectorySettings(),
              {PatchedEntry("a.dat", v1, newBytes), PatchedEntry("b.dat", v1, newBytes)}});
        EXPECT_TRUE(RunPass(Pass::Check).Result);
        WriteFileBytes(Old("b.dat"), c.changedTo);

        PassResult apply = RunCleanPass(Pass::Apply);
        EXPECT_EQ(apply.Result, c.applies);
        EXPECT_EQ(apply.Out, Patching + "a.dat\": " + Ok + Patching +
                                 "b.dat\": " + (c.applies ? Ok : NoSource));
        EXPECT_EQ(ListTree(NewDir()), c.newTree);
        EXPECT_EQ(ReadFileBytes(New("a.dat")), newBytes);
        if (c.applies) {
            EXPECT_EQ(ReadFileBytes(New("b.dat")), newBytes);
        }
        CloseTestPatch();
        std::filesystem::remove_all(NewDir());
        MakeDirectories(NewDir());
    }
}

// Only the second of three versions is installed: the chain starts there and runs through the
// third, each delta copying from its input. The second step decodes only when it is told the third
// version's size as its output size: with the new file's size its numbers would be one byte wide.
TEST_F(EntryProcessingTest, ChainStartsAtTheFirstMatchingVersionAndBacksUpTheTarget) {
    const std::string base = Pattern(700, 9);
    const std::string v1 = base.substr(0, 100), v2 = base.substr(0, 120), v3 = base;
    const std::string newBytes = base.substr(0, 90) + "the new end";
    PatchEntry entry = PatchedEntry("sub\\a.dat", v1, newBytes);
    entry.Versions = {{"", v1, {}}, {"", v2, {}}, {"", v3, {}}};
    MakeDirectories(Old("sub"));
    MakeDirectories(New("sub"));
    MakeDirectories(New("Backup/sub"));
    WriteFileBytes(Old("sub/a.dat"), v2);
    WriteFileBytes(New("sub/a.dat"), v2);
    WriteFileBytes(New("Backup/sub/a.dat"), "an older backup");
    Open({DirectorySettings(), {entry}});

    PassResult check = RunCleanPass(Pass::Check);
    EXPECT_TRUE(check.Result);
    EXPECT_EQ(check.Out, Checking + ShownPath("sub/a.dat") + "\": " + Ok);
    EXPECT_EQ(ReadFileBytes(New("sub/a.dat")), v2);
    EXPECT_EQ(ReadFileBytes(New("Backup/sub/a.dat")), "an older backup");

    // The earlier backup holds the user's original and stays; the replaced file is kept beside it.
    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + ShownPath("sub/a.dat") + "\": " + Ok);
    EXPECT_EQ(ListTree(NewDir()), (Tree{"Backup/", "Backup/sub/", "Backup/sub/a.dat",
                                        "Backup/sub/a.dat.1", "sub/", "sub/a.dat"}));
    EXPECT_EQ(ReadFileBytes(New("sub/a.dat")), newBytes);
    EXPECT_EQ(ModificationTime(New("sub/a.dat")), StampedTime(NewStamp));
    EXPECT_EQ(ReadFileBytes(New("Backup/sub/a.dat")), "an older backup");
    EXPECT_EQ(ReadFileBytes(New("Backup/sub/a.dat.1")), v2);
    EXPECT_EQ(ReadFileBytes(Old("sub/a.dat")), v2);
}

// One entry carries three old versions, each an edit of the one before: whichever is installed,
// the chain from it yields the new file.
TEST_F(EntryProcessingTest, ChainAppliesFromEachOldVersion) {
    const std::string v1 = Pattern(20000, 4);
    const std::string v2 = v1.substr(0, 5000) + Pattern(300, 5) + v1.substr(5000);
    const std::string v3 = v2.substr(8000) + v2.substr(0, 8000);
    const std::string newBytes = v3.substr(0, 12000) + Pattern(999, 6) + v3.substr(13000);
    PatchEntry entry = PatchedEntry("a.dat", v1, newBytes);
    entry.Versions = {{"", v1, {}}, {"", v2, {}}, {"", v3, {}}};
    for (const std::string& installed : {v1, v2, v3}) {
        WriteFileBytes(Old("a.dat"), installed);
        Open({DirectorySettings(), {entry}});
        PassResult apply = RunCleanPass(Pass::Apply);
        EXPECT_TRUE(apply.Result);
        EXPECT_EQ(apply.Out, Patching + "a.dat\": " + Ok);
        EXPECT_TRUE(ReadFileBytes(New("a.dat")) == newBytes);
        CloseTestPatch();
        std::filesystem::remove_all(NewDir());
        MakeDirectories(NewDir());
    }
}

// The old file at its place does not match; the copy that an earlier patch left in the backup
// directory below the source does.
TEST_F(EntryProcessingTest, ChainStartsFromTheBackupCopyBelowTheSource) {
    const std::string v1 = Pattern(400, 1), newBytes = Pattern(600, 2);
    MakeDirectories(Old("Backup"));
    WriteFileBytes(Old("a.dat"), "damaged");
    WriteFileBytes(Old("Backup/a.dat"), v1);
    Open({DirectorySettings(), {PatchedEntry("a.dat", v1, newBytes)}});

    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + "a.dat\": " + Ok);
    EXPECT_EQ(ReadFileBytes(New("a.dat")), newBytes);
    EXPECT_EQ(ReadFileBytes(Old("Backup/a.dat")), v1);
}

// The chain reads the old version under its own name; the target test, the source test and the
// backup use the entry's name.
TEST_F(EntryProcessingTest, VersionNameNamesTheOldFile) {
    const std::string v1 = Pattern(300, 1), newBytes = Pattern(350, 2);
    PatchEntry entry = PatchedEntry("a.dat", v1, newBytes);
    entry.Versions[0].Name = "old\\a-1.dat";
    MakeDirectories(Old("old"));
    WriteFileBytes(Old("old/a-1.dat"), v1);
    WriteFileBytes(New("a.dat"), "installed");
    Open({DirectorySettings("Saved"), {entry}});

    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + "a.dat\": " + Ok);
    EXPECT_EQ(ListTree(NewDir()), (Tree{"Saved/", "Saved/a.dat", "a.dat"}));
    EXPECT_EQ(ReadFileBytes(New("a.dat")), newBytes);
    EXPECT_EQ(ReadFileBytes(New("Saved/a.dat")), "installed");
}

// The backup directory exists in another case: it is the one the backups go to, and the run ends
// with every directory it changed flushed.
TEST_F(EntryProcessingTest, BackupDirectoryOfAnotherCaseServes) {
    const std::string v1 = Pattern(300, 1), newBytes = Pattern(350, 2);
    WriteFileBytes(Old("a.dat"), v1);
    WriteFileBytes(New("a.dat"), v1);
    MakeDirectories(New("BACKUP"));
    Open({DirectorySettings(), {PatchedEntry("a.dat", v1, newBytes)}});

    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(ListTree(NewDir()), (Tree{"BACKUP/", "BACKUP/a.dat", "a.dat"}));
    EXPECT_EQ(ReadFileBytes(New("BACKUP/a.dat")), v1);
}

// An entry whose old version is another entry's target, in a tree patched in place: it sees that
// entry's new file, as if each entry were installed when it was done, however many installations a
// batch holds. Here the old file then no longer matches, nor does an older backup of it.
TEST_F(EntryProcessingTest, WhereABatchEndsChangesNothing) {
    const std::string v1 = Pattern(700, 1), newA = Pattern(700, 2), newB = Pattern(800, 3);
    PatchEntry reader = PatchedEntry("b.dat", v1, newB);
    reader.Versions[0].Name = "a.dat";
    reader.Optional = true;  // the walk goes on past it
    const PatchDescription patch = {DirectorySettings(),
                                    {PatchedEntry("a.dat", v1, newA), reader,
                                     EmbeddedEntry("c.txt", "c"), PatchedEntry("d.dat", v1, newA)}};
    struct Outcome {
        bool result;
        std::string out;
        Tree tree;
        std::map<std::string, std::string> contents;
    };
    const auto runWithBatchesOf = [&](std::size_t files) {
        std::filesystem::remove_all(NewDir());
        MakeDirectories(New("Backup"));
        WriteFileBytes(New("a.dat"), v1);
        WriteFileBytes(New("Backup/a.dat"), "an older backup");
        WriteFileBytes(New("d.dat"), v1);
        OpenTestPatch(patch, scratch / "patch.vnx", NewDir(), NewDir(), scratch / "tmp/");
        BatchLimits.Files = files;
        const PassResult apply = RunCleanPass(Pass::Apply);
        BatchLimits = InstallBatchLimits{};
        CloseTestPatch();
        Outcome outcome{apply.Result, apply.Out, ListTree(NewDir()), {}};
        for (const std::string& name : outcome.tree) {
            if (name.back() != '/') {
                outcome.contents[name] = ReadFileBytes(New(name));
            }
        }
        return outcome;
    };
    const Outcome tiny = runWithBatchesOf(1);
    const Outcome huge = runWithBatchesOf(1000000);
    EXPECT_TRUE(tiny.result);
    EXPECT_EQ(tiny.out, Patching + "a.dat\": " + Ok + Patching + "b.dat\": " + Optional +
                            ProgramLines("Writing embedded file \"c.txt\".\n") + Patching +
                            "d.dat\": " + Ok);
    EXPECT_EQ(tiny.contents.at("a.dat"), newA);
    EXPECT_EQ(tiny.contents.at("Backup/a.dat.1"), v1);
    EXPECT_EQ(huge.result, tiny.result);
    EXPECT_EQ(huge.out, tiny.out);
    EXPECT_EQ(huge.tree, tiny.tree);
    EXPECT_EQ(huge.contents, tiny.contents);
}

// The usual single-file patch: the installed file is both source and target. A verbose check
// writes no line for it; applying replaces it in place, without a backup or a file left beside it.
TEST_F(EntryProcessingTest, SingleFilePatchReplacesTheFileInPlace) {
    const std::string v1 = Pattern(3 << 20, 1);
    const std::string newBytes = v1.substr(1 << 20) + Pattern(77, 2) + v1.substr(0, 1 << 20);
    const std::string file = Old("app.bin");
    WriteFileBytes(file, v1);
    OpenSingle({SingleFileSettings(), {PatchedEntry("", v1, newBytes)}}, file, file);

    PassResult check = RunCleanPass(Pass::Check);
    EXPECT_TRUE(check.Result);
    EXPECT_EQ(check.Out, "");
    EXPECT_EQ(ReadFileBytes(file), v1);

    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + file + "\": " + Ok);
    EXPECT_EQ(ListTree(OldDir()), (Tree{"app.bin"}));
    EXPECT_EQ(ReadFileBytes(file), newBytes);
    EXPECT_EQ(ModificationTime(file), StampedTime(NewStamp));
}

#if !defined(_WIN32)
// A clock that moves on by 300 ms at every reading, so that a pass looks long.
std::uint32_t SlowNow = 0;
std::uint32_t ReadSlowClock() {
    return SlowNow += 300;
}

// The check of a single-file patch writes no line of its own, and its file here is one long copy
// and a few bytes: on a terminal, a long check still shows the percentage moving on during the
// copy, and erases it before the pass ends.
TEST_F(EntryProcessingTest, LongSingleFileCheckShowsItsProgressOnATerminal) {
    const std::string v1 = Pattern(16 << 20, 3);
    const std::string newBytes = v1 + "a few new bytes";
    const std::string file = Old("app.bin");
    WriteFileBytes(file, v1);
    OpenSingle({SingleFileSettings(), {PatchedEntry("", v1, newBytes)}}, file, file);
    const PseudoTerminal terminal = OpenPseudoTerminal();
    ASSERT_GE(terminal.Slave, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(terminal.Slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal.Slave, TCSANOW, &raw), 0);
    const int savedOutput = dup(STDOUT_FILENO);
    dup2(terminal.Slave, STDOUT_FILENO);
    ProgressTick = ReadSlowClock;

    const bool checked = ProcessEntries(Pass::Check);
    ProgressTick = platform::TickMilliseconds;
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    DiscardKeptResults();
    const std::string shown = ReadTerminalOutput(terminal);
    close(terminal.Slave);
    close(terminal.Master);

    EXPECT_TRUE(checked);
    const std::string erasure = "\b\b\b\b    \b\b\b\b";
    ASSERT_GE(shown.size(), erasure.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - erasure.size()), erasure);
    // More than one percentage, each written over the one before.
    EXPECT_GE(std::count(shown.begin(), shown.end(), '%'), 2) << shown;
    EXPECT_NE(shown.find("%\b\b\b\b"), std::string::npos) << shown;
}

// A replaced file keeps its permissions: an executable stays executable, in place or after its old
// version went to the backup directory; a missing target whose backup an earlier run kept gets
// the backup's; a file new to the directory gets the usual ones. (Windows has no permission bits to
// keep.)
TEST_F(EntryProcessingTest, ReplacedFilesKeepTheirPermissions) {
    auto modeOf = [](const std::string& path) {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    const std::string v1 = Pattern(4000, 1);
    const std::string file = Old("tool");
    WriteFileBytes(file, v1);
    chmod(file.c_str(), 0750);
    OpenSingle({SingleFileSettings(), {PatchedEntry("", v1, Pattern(4100, 2))}}, file, file);
    EXPECT_TRUE(RunCleanPass(Pass::Apply).Result);
    EXPECT_EQ(modeOf(file), 0750u);
    CloseTestPatch();

    WriteFileBytes(Old("run.sh"), v1);
    WriteFileBytes(New("run.sh"), v1);
    WriteFileBytes(Old("added"), v1);  // already new: copied to a target that does not exist
    WriteFileBytes(Old("lost.sh"), v1);
    MakeDirectories(New("Backup"));
    WriteFileBytes(New("Backup/lost.sh"), "an earlier run's backup");
    chmod(New("run.sh").c_str(), 0755);
    chmod(New("Backup/lost.sh").c_str(), 0750);
    Open({DirectorySettings(),
          {PatchedEntry("run.sh", v1, Pattern(4200, 3)), PatchedEntry("added", v1, v1),
           PatchedEntry("lost.sh", v1, Pattern(4300, 4))}});
    EXPECT_TRUE(RunCleanPass(Pass::Apply).Result);
    EXPECT_EQ(modeOf(New("run.sh")), 0755u);
    EXPECT_EQ(modeOf(New("Backup/run.sh")), 0755u);
    EXPECT_EQ(modeOf(New("lost.sh")), 0750u);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(modeOf(New("added")), 0666u & ~mask);
}
#endif

// Windows leave bytes out of a file's identity: the target differs from the new version only
// inside the new window, and the source differs from the old version only inside its window.
TEST_F(EntryProcessingTest, WindowsLeaveBytesOutOfTheIdentity) {
    const std::string v1 = Pattern(200, 1), newBytes = Pattern(250, 2);
    PatchEntry upToDate = PatchedEntry("a.dat", v1, newBytes);
    PatchEntry patched = PatchedEntry("b.dat", v1, newBytes);
    for (PatchEntry* entry : {&upToDate, &patched}) {
        entry->NewWindow = {10, 20};
        entry->Versions[0].Window = {100, 5};
    }
    std::string target = newBytes, source = v1;
    target.replace(10, 20, 20, 'x');
    source.replace(100, 5, 5, 'y');
    WriteFileBytes(New("a.dat"), target);
    WriteFileBytes(Old("b.dat"), source);
    Open({DirectorySettings(), {upToDate, patched}});

    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, Patching + "a.dat\": " + AlreadyUpdated + Patching + "b.dat\": " + Ok);
    EXPECT_EQ(ReadFileBytes(New("a.dat")), target);
    EXPECT_EQ(ReadFileBytes(New("b.dat")), newBytes);
}

struct NoSourceCase {
    const char* label;
    bool directory;
    Pass pass;
    bool optional;
    bool withVersion;  // else VersionCount 0
    bool result;
    std::string out;
};

class NoMatchingSourceTest : public EntryProcessingTest,
                             public testing::WithParamInterface<NoSourceCase> {};

// The first entry has no matching source; the second, already new, shows whether the walk went on.
TEST_P(NoMatchingSourceTest, OptionalWarnsAndGoesOnRequiredStops) {
    const NoSourceCase& c = GetParam();
    PatchEntry missing = PatchedEntry("a.dat", Pattern(100, 1), Pattern(100, 2));
    missing.Optional = c.optional;
    if (!c.withVersion) {
        missing.Versions.clear();
    }
    const std::string present = Pattern(50, 3);
    WriteFileBytes(Old("a.dat"), "no known version");
    WriteFileBytes(New("b.dat"), present);
    const Tree before = ListTree(scratch.Path);
    if (c.directory) {
        Open({DirectorySettings(), {missing, UpToDateEntry("b.dat", present)}});
    } else {
        OpenSingle({SingleFileSettings(), {missing}}, Old("a.dat"), New("a.dat"));
    }

    PassResult pass = RunCleanPass(c.pass);
    EXPECT_EQ(pass.Result, c.result);
    const std::string shown = c.directory ? "a.dat" : Old("a.dat");
    std::string expected = c.out;
    for (std::size_t at; (at = expected.find("NAME")) != std::string::npos;) {
        expected.replace(at, 4, shown);
    }
    EXPECT_EQ(pass.Out, expected);
    Tree after = ListTree(scratch.Path);
    std::erase(after, "tmp/VNX0.tmp");
    std::erase(after, "patch.vnx");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoMatchingSourceTest,
    testing::Values(
        NoSourceCase{"DirectoryCheckOptional", true, Pass::Check, true, true, true,
                     Checking + "NAME\": " + Optional + Checking + "b.dat\": " + AlreadyUpdated},
        NoSourceCase{"DirectoryApplyOptional", true, Pass::Apply, true, false, true,
                     Patching + "NAME\": " + Optional + Patching + "b.dat\": " + AlreadyUpdated},
        NoSourceCase{"DirectoryCheckRequired", true, Pass::Check, false, false, false,
                     Checking + "NAME\": " + Required},
        NoSourceCase{"DirectoryApplyRequired", true, Pass::Apply, false, true, false,
                     Patching + "NAME\": " + Required},
        NoSourceCase{"DirectoryQuietOptional", true, Pass::QuietCheck, true, true, true, ""},
        NoSourceCase{"DirectoryQuietRequired", true, Pass::QuietCheck, false, true, false, ""},
        NoSourceCase{"SingleCheckOptional", false, Pass::Check, true, true, true, Optional},
        NoSourceCase{"SingleApplyOptional", false, Pass::Apply, true, true, true,
                     Patching + "NAME\": " + Optional},
        NoSourceCase{"SingleCheckRequired", false, Pass::Check, false, true, false, ""},
        NoSourceCase{"SingleApplyRequired", false, Pass::Apply, false, false, false,
                     Patching + "NAME\": "}),
    [](const testing::TestParamInfo<NoSourceCase>& info) { return info.param.label; });

// A check skips embedded data and reads the entry after it; applying moves an existing file into
// the backup directory, replacing an older backup, and writes the new file with its own stamp.
TEST_F(EntryProcessingTest, EmbeddedFilesAreSkippedInChecksAndWrittenWhenApplied) {
    const std::string embedded = Pattern(1500, 1), present = Pattern(60, 2);
    MakeDirectories(New("sub"));
    MakeDirectories(New("Backup/sub"));
    WriteFileBytes(New("sub/e.txt"), "old e");
    WriteFileBytes(New("Backup/sub/e.txt"), "older backup of e");
    WriteFileBytes(New("b.dat"), present);
    Open({DirectorySettings(),
          {EmbeddedEntry("sub\\e.txt", embedded), EmbeddedEntry("fresh\\empty.txt", ""),
           UpToDateEntry("b.dat", present)}});
    const Tree before = ListTree(NewDir());

    PassResult check = RunCleanPass(Pass::Check);
    EXPECT_TRUE(check.Result);
    EXPECT_EQ(check.Out, ShownPath(ProgramLines("Skipping embedded file \"sub/e.txt\".\n"
                                                "Skipping embedded file \"fresh/empty.txt\".\n")) +
                             Checking + "b.dat\": " + AlreadyUpdated);
    EXPECT_EQ(ListTree(NewDir()), before);

    PassResult apply = RunCleanPass(Pass::Apply);
    EXPECT_TRUE(apply.Result);
    EXPECT_EQ(apply.Out, ShownPath(ProgramLines("Writing embedded file \"sub/e.txt\".\n"
                                                "Writing embedded file \"fresh/empty.txt\".\n")) +
                             Patching + "b.dat\": " + AlreadyUpdated);
    EXPECT_EQ(ListTree(NewDir()),
              (Tree{"Backup/", "Backup/sub/", "Backup/sub/e.txt", "Backup/sub/e.txt.1", "b.dat",
                    "fresh/", "fresh/empty.txt", "sub/", "sub/e.txt"}));
    EXPECT_EQ(ReadFileBytes(New("sub/e.txt")), embedded);
    EXPECT_EQ(ModificationTime(New("sub/e.txt")), StampedTime(EmbeddedStamp));
    EXPECT_EQ(ReadFileBytes(New("Backup/sub/e.txt")), "older backup of e");
    EXPECT_EQ(ReadFileBytes(New("Backup/sub/e.txt.1")), "old e");
    EXPECT_EQ(ReadFileBytes(New("fresh/empty.txt")), "");
    EXPECT_EQ(ModificationTime(New("fresh/empty.txt")), StampedTime(EmbeddedStamp));
}

// A result that fails its final checksum: a quiet check gives up on the place, deleting the output;
// a verbose check or an apply pass ends the run before any target is touched.
TEST_F(EntryProcessingTest, QuietChecksumMismatchReturnsFalse) {
    const std::string v1 = Pattern(500, 1);
    PatchEntry entry = PatchedEntry("a.dat", v1, Pattern(500, 2));
    WriteFileBytes(Old("a.dat"), v1);
    OpenFlipped({DirectorySettings(), {entry}}, 1);

    PassResult check = RunCleanPass(Pass::QuietCheck);
    EXPECT_FALSE(check.Result);
    EXPECT_EQ(check.Out, "");
}

TEST_F(EntryProcessingDeathTest, ChecksumMismatchEndsTheRunBeforeTheTargetChanges) {
    const std::string v1 = Pattern(500, 1);
    PatchEntry entry = PatchedEntry("a.dat", v1, Pattern(500, 2));
    WriteFileBytes(Old("a.dat"), v1);
    WriteFileBytes(New("a.dat"), v1);
    OpenFlipped({DirectorySettings(), {entry}}, 0x80000000u);
    const char* message = "Error, internal file checksum mismatch, please contact Varnicle author!";

    EXPECT_EXIT(RunPass(Pass::Check), testing::ExitedWithCode(1), message);
    EXPECT_EXIT(RunPass(Pass::Apply), testing::ExitedWithCode(1), message);
    EXPECT_EQ(ListTree(NewDir()), (Tree{"a.dat"}));
    EXPECT_EQ(ReadFileBytes(New("a.dat")), v1);
}

// Files that a killed run left beside the target, under the names other programs or earlier
// versions used for partial files, never block a run, whatever the length of the target's name.
TEST_F(EntryProcessingTest, LeftoversBesideTheTargetNeverBlockTheInstallation) {
    std::vector<std::string> names = {"app.bin"};
#if !defined(_WIN32)
    names.push_back(std::string(250, 'n'));  // a Windows path stays below 260 characters
#endif
    for (const std::string& name : names) {
        const std::string v1 = Pattern(800, 1), newBytes = Pattern(900, 2);
        const std::string file = Old(name);
        const std::string leftover = Old(name.substr(0, 200) + ".VNXpart");
        WriteFileBytes(file, v1);
        WriteFileBytes(leftover, "someone else's");
        OpenSingle({SingleFileSettings(), {PatchedEntry("", v1, newBytes)}}, file, file);

        EXPECT_TRUE(RunCleanPass(Pass::Apply).Result) << name.size();
        EXPECT_EQ(ReadFileBytes(file), newBytes);
        EXPECT_EQ(ReadFileBytes(leftover), "someone else's");
        EXPECT_EQ(ListTree(OldDir()).size(), 2u);
        CloseTestPatch();
        std::filesystem::remove_all(OldDir());
        MakeDirectories(OldDir());
    }
}

#if !defined(_WIN32)
// A write that fails in the middle of the copy (here the file size limit, which Windows does not
// have) ends the run as a failed write; the old file stays and the partial new one is removed.
TEST_F(EntryProcessingDeathTest, SingleFileKeptWhenTheCopyFails) {
    const std::string newBytes = Pattern(64 << 10, 1), installed = Pattern(1000, 2);
    WriteFileBytes(Old("app.bin"), newBytes);
    WriteFileBytes(New("app.bin"), installed);
    OpenSingle({SingleFileSettings(), {PatchedEntry("", Pattern(10, 3), newBytes)}}, Old("app.bin"),
               New("app.bin"));

    const auto copyWithSmallFileLimit = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 << 10, 16 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        RunPass(Pass::Apply);
    };
    EXPECT_EXIT(copyWithSmallFileLimit(), testing::ExitedWithCode(1),
                "Error, writing patched file failed!");
    EXPECT_EQ(ListTree(NewDir()), (Tree{"app.bin"}));
    EXPECT_EQ(ReadFileBytes(New("app.bin")), installed);
}
#endif

// A directory where the new file belongs cannot be replaced: access denied, and the file written
// beside it is removed.
TEST_F(EntryProcessingDeathTest, TargetThatIsADirectoryIsNotReplaced) {
    const std::string v1 = Pattern(300, 1);
    WriteFileBytes(Old("a.dat"), v1);
    MakeDirectories(New("a.dat"));
    WriteFileBytes(New("a.dat/keep"), "kept");
    Open({DirectorySettings(), {PatchedEntry("a.dat", v1, Pattern(300, 2))}});

    EXPECT_EXIT(RunPass(Pass::Apply), testing::ExitedWithCode(1),
                "Error, access denied for replacing this file");
    EXPECT_EQ(ListTree(NewDir()), (Tree{"a.dat/", "a.dat/keep"}));
}

// The backup directory cannot be made (a file has its name): a denied backup, the target kept.
TEST_F(EntryProcessingDeathTest, FailedBackupEndsTheRunWithTheTargetInPlace) {
    const std::string v1 = Pattern(300, 1);
    WriteFileBytes(Old("a.dat"), v1);
    WriteFileBytes(New("a.dat"), v1);
    WriteFileBytes(New("Backup"), "not a directory");
    Open({DirectorySettings(), {PatchedEntry("a.dat", v1, Pattern(300, 2))}});

    EXPECT_EXIT(RunPass(Pass::Apply), testing::ExitedWithCode(1),
                "Error, access denied for moving this file to backup dir");
    EXPECT_EQ(ListTree(NewDir()), (Tree{"Backup", "a.dat"}));
    EXPECT_EQ(ReadFileBytes(New("a.dat")), v1);
}

TEST_F(EntryProcessingDeathTest, EmbeddedFileThatCannotBeCreatedEndsTheRun) {
    WriteFileBytes(New("sub"), "a file where a directory is needed");
    Open({DirectorySettings(), {EmbeddedEntry("sub\\e.txt", "contents")}});

    EXPECT_EXIT(RunPass(Pass::Apply), testing::ExitedWithCode(1),
                "Error, writing file \"sub.e.txt\" failed!");  // either separator
    EXPECT_EQ(ListTree(NewDir()), (Tree{"sub"}));
}

}  // namespace
