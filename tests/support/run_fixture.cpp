// Whole patches and the texts of whole runs, for the end-to-end tests.
#include "support/run_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "maker/tree_patch.h"
#include "support/patch_fixture.h"

namespace {

// A yes/no question as AskYesNo writes it.
std::string ExpectedQuestion(const std::string& question) {
    // The question arrives already passed through ProgramLines; what is added here contains no
    // line end.
    return std::string(81, '\b') + std::string(71, ' ') + question + " (y/n) ";
}

}  // namespace

std::string ShownSearchRoots(const std::string& roots) {
    if (!RunsUnderWine()) {
        return roots;
    }
    std::string shown;
    // With "/a:/b" the pieces end at 2 and 5, and start then becomes 6, past the size, which ends
    // the loop. The <= lets an empty string, or an empty piece after a last ":", still take its
    // turn.
    for (std::size_t start = 0; start <= roots.size();) {
        const std::size_t end = std::min(roots.find(':', start), roots.size());
        if (!shown.empty()) {
            shown += ';';
        }
        shown += ShownPath(roots.substr(start, end - start));
        start = end + 1;
    }
    return shown;
}

// Callers append the result to a directory and split it at "/", so it must stay relative and use
// that separator.
std::string TreeName(const PatchEntry& entry) {
    return CommandLineName(entry.Name);
}

std::string WriteRunPatch(const PatchDescription& patch, const std::string& path) {
    WriteFileBytes(path, MakePatch(patch));
    return path;
}

void PlaceOldTree(const PatchDescription& patch, const std::string& dir) {
    for (const PatchEntry& file : patch.Entries) {
        // Embedded files have no old versions, so Versions[0] below would be out of range for
        // them. A patched file needs at least one.
        if (file.Kind == EmbeddedFileKind) {
            continue;
        }
        const std::filesystem::path path = std::filesystem::path(dir) / TreeName(file);
        // The parents come first: "bin/tool.dat" cannot be created before "bin" exists.
        MakeDirectories(path.parent_path().string());
        WriteFileBytes(path.string(), file.Versions[0].Bytes);
    }
}

std::string MakeSelfApplyingCopy(const PatchDescription& patch, const std::string& path) {
    const std::vector<std::uint8_t> container = MakePatch(patch);
    // The program's bytes lead, so that the system can still load the file as an executable; the
    // container simply follows them.
    WriteFileBytes(path,
                   ReadFileBytes(MENDRIX_BINARY) + std::string(container.begin(), container.end()));
    chmod(path.c_str(), 0755);
    return path;
}

// Replaces "@" wherever it stands, not just at the start, so a text cannot carry a literal "@".
// The inserted path is not scanned again.
std::string WithScratchPath(const ScratchDirectory& scratch, const std::string& text) {
    std::string result;
    for (char c : text) {
        result += c == '@' ? scratch.Path : std::string(1, c);
    }
    return result;
}

// The list is taken by value, which leaves the caller's table unchanged.
std::vector<std::string> WithScratchPath(const ScratchDirectory& scratch,
                                         std::vector<std::string> texts) {
    for (std::string& text : texts) {
        text = WithScratchPath(scratch, text);
    }
    return texts;
}

ProcessResult RunInDirectory(const std::string& dir, const std::vector<std::string>& arguments,
                             const std::string& input, const std::string& searchRoots,
                             const std::string& program) {
    ProcessOptions options;
    options.WorkingDirectory = dir;
    options.StandardInput = input;
    options.Program = program;
    // UTC makes the time stamps a run sets comparable with UtcSecondsOf, whatever the zone of the
    // test machine.
    options.Environment = {{"TZ", "UTC"}, {"MENDRIX_SEARCH_ROOTS", ShownSearchRoots(searchRoots)}};
    return RunProgram(arguments, options);
}

// Uses EXPECT rather than ASSERT, so one failing run reports its status, both outputs and the
// leftovers together.
void ExpectRun(const ProcessResult& result, int status, const std::string& out,
               const std::string& err) {
    EXPECT_EQ(result.Status, status);
    EXPECT_EQ(result.Out, out);
    EXPECT_EQ(result.Err, err);
    EXPECT_EQ(result.TempLeftovers, std::vector<std::string>{});
}

// Nothing is put between the info text and the pause, so shownInfoText must bring its own line
// ends.
std::string ExpectedOpening(const std::string& shownInfoText) {
    return ExpectedBanner() + ProgramLines("Decoding & integrity checking...\n\n" + shownInfoText +
                                           "Please press any key... Ok.\n\n");
}

// For length 3 this is three backspaces, three spaces and three backspaces: the cursor ends where
// the erased text began.
std::string ExpectedErasure(std::size_t shownLength) {
    return std::string(shownLength, '\b') + std::string(shownLength, ' ') +
           std::string(shownLength, '\b');
}

namespace {

// The versions made from one pattern differ in a few places, so that every delta has copies and
// inserts.
std::string Edited(std::string bytes, std::size_t at, const std::string& insert) {
    // The position must not exceed the size, or insert throws std::out_of_range.
    return bytes.insert(at, insert);
}

}  // namespace

PatchDescription SmallDirectoryPatch() {
    const std::string readme = "Small tool\r\nVersion 1.0\r\nRead the manual first.\r\n";
    const std::string tool = Pattern(6000, 7);
    PatchDescription patch;
    patch.Settings.InfoText = "Small tool update#%";
    // Old versions are listed oldest first, and PlaceOldTree puts down the first. Offset 20 in the
    // readme falls right after "Version " (10 + 2 + 8). The new tool.dat swaps 100 old bytes for
    // 900 others and gains 7 more: 4000 + 900 + 1900 + 7 = 6807 bytes. All the time stamps have
    // even seconds, since a DOS stamp cannot hold odd ones.
    patch.Entries = {
        PatchedFile("readme.txt", {readme, Edited(readme, 20, ".1")},
                    Edited(readme, 20, ".2 with notes"), DosTime(2021, 6, 15, 10, 30, 0)),
        PatchedFile(
            "bin/tool.dat", {tool},
            Edited(tool.substr(0, 4000) + Pattern(900, 8) + tool.substr(4100), 10, "patched"),
            DosTime(2022, 1, 2, 3, 4, 6)),
        EmbeddedFile("docs/new.txt", "A new file.\r\n", DosTime(2023, 12, 31, 23, 59, 58)),
    };
    return patch;
}

// Must follow the entries of SmallDirectoryPatch in order and name. It is filled in while the
// program starts, so read it from test bodies, not from static initializers of other source files,
// which may run earlier.
const std::string SmallDirectoryApplyLines = ProgramLines(
    "Patching file \"readme.txt\": (ok)\n"
    "Patching file \"" +
    ShownPath("bin/tool.dat") +
    "\": (ok)\n"
    "Writing embedded file \"" +
    ShownPath("docs/new.txt") + "\".\n");

// Files hold binary bytes: a mismatch names the file and the sizes rather than printing them.
void ExpectFileHolds(const std::string& path, const std::string& bytes) {
    const std::string held = ReadFileBytes(path);
    EXPECT_TRUE(held == bytes) << path << " holds " << held.size() << " bytes, not the expected "
                               << bytes.size();
}

// Builds the full list of names the tree should have while checking each file, then compares it
// with the listing, so that a stray file fails the test as well as a missing one.
void ExpectPatchedTree(const PatchDescription& patch, const std::string& dir) {
    std::vector<std::string> expected;
    auto addWithParents = [&expected](const std::string& name) {
        // "bin/tool.dat" adds "bin/" here and the whole name after the loop; directories carry a
        // trailing slash, as in ListTree.
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            expected.push_back(name.substr(0, slash + 1));
        }
        expected.push_back(name);
    };
    for (const PatchEntry& file : patch.Entries) {
        const std::string name = TreeName(file);
        addWithParents(name);
        ExpectFileHolds(dir + "/" + name, file.NewBytes);
        EXPECT_EQ(ModificationTime(dir + "/" + name), UtcSecondsOf(file.Timestamp)) << name;
        // An embedded file replaces nothing from the old tree, so no backup is expected for it.
        if (file.Kind != EmbeddedFileKind) {
            const std::string backup = patch.Settings.BackupDirName + "/" + name;
            addWithParents(backup);
            ExpectFileHolds(dir + "/" + backup, file.Versions[0].Bytes);
        }
    }
    // Files in one directory each add its name. std::unique drops only neighbouring duplicates, so
    // the sort has to come first.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(ListTree(dir), expected);
}

// Places the old tree a second time in a scratch directory and compares the listings, which work
// across directories because their names are relative. The contents are then checked against the
// patch itself.
void ExpectOldTree(const PatchDescription& patch, const std::string& dir) {
    ScratchDirectory pristine;
    PlaceOldTree(patch, pristine.Path);
    EXPECT_EQ(ListTree(dir), ListTree(pristine.Path));
    for (const PatchEntry& file : patch.Entries) {
        if (file.Kind != EmbeddedFileKind) {
            ExpectFileHolds(dir + "/" + TreeName(file), file.Versions[0].Bytes);
        }
    }
}

TreeSnapshot SnapshotTree(const std::string& dir) {
    TreeSnapshot snapshot;
    snapshot.Names = ListTree(dir);
    for (const std::string& name : snapshot.Names) {
        // A link stands for where it leads, not for what is there.
        char target[4096];
        // Fails with -1 on anything that is not a link, which sends files and directories to the
        // next branch. It writes no terminating zero, hence the explicit length below.
        const ssize_t length = readlink((dir + "/" + name).c_str(), target, sizeof target);
        if (length >= 0) {
            snapshot.Contents[name] = "link to " + std::string(target, length);
        } else if (name.back() != '/') {
            // Reached only for non-links, so the contents and time of a link's target are never
            // recorded under the link's name. Directories appear in Names alone.
            snapshot.Contents[name] = ReadFileBytes(dir + "/" + name);
            snapshot.Times[name] = ModificationTime(dir + "/" + name);
        }
    }
    return snapshot;
}

void ExpectTree(const TreeSnapshot& expected, const std::string& dir) {
    const TreeSnapshot found = SnapshotTree(dir);
    EXPECT_EQ(found.Names, expected.Names);
    EXPECT_EQ(found.Times, expected.Times);
    // Goes through the expected files only; an added one already shows in the comparison of Names.
    // A difference is reported by name, without printing binary contents.
    for (const auto& [name, bytes] : expected.Contents) {
        EXPECT_EQ(found.Contents.count(name), 1u) << name;
        // The count is tested first because at() throws on a missing name, which the line above
        // has already reported.
        if (found.Contents.count(name) == 1 && found.Contents.at(name) != bytes) {
            ADD_FAILURE() << name << " changed";
        }
    }
}

// Pass the place as a POSIX path: ShownPath converts it here, and ProgramLines then handles the
// whole text.
std::string CheckingMessage(const std::string& place) {
    return ProgramLines("Checking if the patch can be applied to \"" + ShownPath(place) +
                        "\" ...\n\n");
}

std::string NotApplicableMessage(const std::string& place) {
    return ProgramLines("\nError, patch is not applicable to \"" + ShownPath(place) + "\".");
}

// ProgramLines wraps only the question, and ExpectedQuestion adds the erasure and the " (y/n) "
// outside it.
std::string OfferQuestion(const std::string& place) {
    return ExpectedQuestion(ProgramLines("\nThe patch can be applied to \"" + ShownPath(place) +
                                         "\".\nDo you want to apply the patch to it?"));
}

std::string SearchQuestion(const std::string& place) {
    return ExpectedQuestion(
        ProgramLines("\nThe patch could not be applied to \"" + ShownPath(place) +
                     "\".\n\nYou may have copied the patch to the wrong directory or specified an\n"
                     "incorrect path. This patch can search your computer for the target to\n"
                     "patch. This takes a few minutes; would you like to start it now?"));
}

const std::string ApplyingMessage = ProgramLines("\nTests Ok. Now applying the patch.\n\n");
const std::string ScanningMessage =
    ProgramLines("\nScanning all your local hard disks for target files...\n");
const std::string SuccessfulMessage = ProgramLines("\nSuccessful!") + ProgramLastLineEnd();
