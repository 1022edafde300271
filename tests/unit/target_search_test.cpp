// The target search over scratch trees named as disk roots: the order of the walk, the progress
// line and its erasure, the offers and their answers, and what the walk never enters.
#include "search/target_search.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/posix_mount_table.h"
#include "state/run_state.h"
#include "support/captured_output.h"
#include "support/patch_fixture.h"
#include "support/test_support.h"

namespace {

const std::string NewBytes = "the new file, as the patch makes it\n";
const std::string EntryName = "app.bin";
const std::string ScanningMessage = "\nScanning all your local hard disks for target files...\n";
const std::string NotFound = "The target software for this patch cannot be found";

// The new file with no old versions: a place passes the check exactly when it already holds it.
PatchDescription PatchOfKind(bool directory) {
    PatchEntry entry;
    entry.Name = EntryName;
    entry.NewBytes = NewBytes;
    PatchDescription patch;
    patch.Settings.DirectoryPatch = directory;
    patch.Entries = {entry};
    return patch;
}

// A yes/no question as the output shows it: the progress line blanked, the question, the choices
// and the echoed answer.
std::string Question(const std::string& question, const std::string& answer) {
    return std::string(81, '\b') + std::string(71, ' ') + question + " (y/n) " + answer + "\n";
}

std::string Offer(const std::string& place, const std::string& answer) {
    return Question(
        "\nThe patch can be applied to \"" + place + "\".\nDo you want to apply the patch to it?",
        answer);
}

std::string SearchQuestion(const std::string& place, const std::string& answer) {
    return Question("\nThe patch could not be applied to \"" + place +
                        "\".\n\nYou may have copied the patch to the wrong directory or "
                        "specified an\nincorrect path. This patch can search your computer for "
                        "the target to\npatch. This takes a few minutes; would you like to start "
                        "it now?",
                    answer);
}

// Leaving a directory takes its part of the search line away again.
std::string ExpectedErasure(std::size_t shown) {
    return std::string(shown, '\b') + std::string(shown, ' ') + std::string(shown, '\b');
}

// A directory shown on the search line and taken away again with nothing offered in between.
std::string ShownAndErased(const std::string& shown) {
    return shown + ExpectedErasure(shown.size());
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The places offered, in the order they were offered.
std::vector<std::string> OfferedPlaces(const std::string& out) {
    const std::string opening = "The patch can be applied to \"";
    std::vector<std::string> places;
    for (std::size_t at = out.find(opening); at != std::string::npos;
         at = out.find(opening, at + 1)) {
        const std::size_t start = at + opening.size();
        places.push_back(out.substr(start, out.find('"', start) - start));
    }
    return places;
}

std::vector<std::string> Sorted(std::vector<std::string> places) {
    std::sort(places.begin(), places.end());
    return places;
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// Gives every directory below dir a modification time an hour back, as an installed tree has: the
// walk then takes what it has read of a directory for as long as that time holds.
void SettleTree(const std::string& dir) {
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_directory()) {
            std::filesystem::last_write_time(entry.path(), past);
        }
    }
    std::filesystem::last_write_time(dir, past);
}

// Standard input holds the answers and then ends, which answers no.
void AnswerWith(const std::string& answers) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    close(ends[1]);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
}

// In a death test's child: the output route goes to a file that the test reads afterwards.
void SendOutputTo(const std::string& path) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDOUT_FILENO);
    close(file);
}

// Gives the process a mount namespace of its own, private, so that nothing mounted in it shows in
// the test's own namespace. As root the namespace alone will do; otherwise a user namespace maps
// the user to root in it.
bool EnterPrivateMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uidMap = "0 " + std::to_string(getuid()) + " 1";
        const std::string gidMap = "0 " + std::to_string(getgid()) + " 1";
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        WriteFileBytes("/proc/self/setgroups", std::string("deny"));
        WriteFileBytes("/proc/self/uid_map", uidMap);
        WriteFileBytes("/proc/self/gid_map", gidMap);
    }
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A fresh memory file system on dir, in a namespace of the process's own.
bool MountPrivateFileSystem(const std::string& dir) {
    return EnterPrivateMountNamespace() && mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr) == 0;
}

// The tree at from shown again at to, in a namespace of the process's own.
bool BindMountPrivately(const std::string& from, const std::string& to) {
    return EnterPrivateMountNamespace() &&
           mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Whether a child process can mount a file system on dir.
bool PrivateMountsWork(const std::string& dir) {
    const pid_t probe = fork();
    if (probe == 0) {
        _exit(MountPrivateFileSystem(dir) ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TargetSearchTest : public testing::Test {
  protected:
    void SetUp() override {
        MakeDirectories(scratch / "tmp");
        MakeDirectories(Start());
        originalDirectory = std::filesystem::current_path();
    }
    void TearDown() override {
        CloseTestPatch();
        DetachStandardInput();
        unsetenv("MENDRIX_SEARCH_ROOTS");
        std::filesystem::current_path(originalDirectory);
    }

    std::string Start() const { return scratch / "start"; }
    std::string Root(const std::string& name) const { return scratch / "roots/" + name + "/"; }

    void OpenPatch(bool directory, const std::string& sourcePath) {
        OpenTestPatch(PatchOfKind(directory), scratch / "patch.vnx", sourcePath, sourcePath,
                      scratch / "tmp/");
    }
    // dir/app.bin holding the new file, in a directory patch the mark of a place that passes.
    void PlaceNewFile(const std::string& dir) const { PlaceFile(dir + "/" + EntryName); }
    void PlaceFile(const std::string& path) const {
        MakeDirectories(std::filesystem::path(path).parent_path());
        WriteFileBytes(path, NewBytes);
    }
    // The roots are named the way a user might: without the final separator as well as with it.
    void SearchRoots(const std::string& roots) const {
        setenv("MENDRIX_SEARCH_ROOTS", roots.c_str(), 1);
    }
    std::string SearchOutput() {
        CaptureStandardOutput();
        RunTargetSearch();
        return CapturedStandardOutput();
    }
    // The output of a search that finds nothing and ends the run, in a death test's child that
    // first runs prepare (in the child, where a mount stays private).
    std::string FailedSearchOutput(const std::function<void()>& prepare = [] {}) {
        const std::string log = scratch / "search.out";
        EXPECT_EXIT(
            {
                prepare();
                SendOutputTo(log);
                RunTargetSearch();
            },
            testing::ExitedWithCode(1), NotFound);
        return ReadFileBytes(log);
    }

    ScratchDirectory scratch;
    std::filesystem::path originalDirectory;
};

TEST_F(TargetSearchTest, WalksEachRootDepthFirstShowingAndErasingEachLevel) {
    const std::string r1 = Root("r1"), r2 = Root("r2");
    PlaceNewFile(r1);  // a root is never offered itself
    MakeDirectories(r1 + "x/y");
    PlaceNewFile(r2 + "t");
    SearchRoots(r1.substr(0, r1.size() - 1) + ":" + r2);
    OpenPatch(true, Start());
    AnswerWith("yy");

    const std::string out = SearchOutput();

    EXPECT_EQ(out, ShownAndErased(Start() + "/") + SearchQuestion(Start(), "y") + ScanningMessage +
                       r1 + "x/" + ShownAndErased("y/") + ExpectedErasure(2) +
                       ExpectedErasure(r1.size()) + r2 + Offer(r2 + "t", "y") +
                       ExpectedErasure(r2.size()));
    EXPECT_EQ(::Run.SourcePath, r2 + "t");
    EXPECT_EQ(::Run.TargetPath, r2 + "t");
}

TEST_F(TargetSearchTest, DeclinedOffersLeadToTheNextPlaceAndFinallyToMessage16) {
    const std::string root = Root("r");
    PlaceNewFile(root + "p");
    PlaceNewFile(root + "q/r");
    SearchRoots(root);
    OpenPatch(true, Start());

    // The root's entries come before any subdirectory's, so p is offered before q/r.
    AnswerWith("ynn");
    const std::string declined = FailedSearchOutput();
    const std::size_t first = declined.find(Offer(root + "p", "n"));
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(declined.find(Offer(root + "q/r", "n"), first), std::string::npos);
    EXPECT_EQ(CountOf(declined, "The patch can be applied to"), 2u);
    EXPECT_TRUE(declined.ends_with(ExpectedErasure(root.size())));

    AnswerWith("yny");
    const std::string out = SearchOutput();
    EXPECT_NE(out.find(Offer(root + "p", "n")), std::string::npos);
    EXPECT_NE(out.find(Offer(root + "q/r", "y")), std::string::npos);
    EXPECT_EQ(::Run.SourcePath, root + "q/r");
    EXPECT_EQ(::Run.TargetPath, root + "q/r");
}

// The question before the disk search: anything but a lowercase "y", the end of the input
// included, ends the run without a disk being searched.
TEST_F(TargetSearchTest, DecliningTheDiskSearchEndsWithMessage16) {
    const std::string root = Root("r");
    PlaceNewFile(root + "place");
    SearchRoots(root);
    OpenPatch(true, Start());
    struct Case {
        std::string input;
        std::string echo;
    };
    for (const Case& c : {Case{"n", "n"}, Case{"Y", "Y"}, Case{"", ""}}) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        AnswerWith(c.input);
        EXPECT_EQ(FailedSearchOutput(),
                  ShownAndErased(Start() + "/") + SearchQuestion(Start(), c.echo));
    }
}

// The starting directory is tried itself and then its entries, however SourcePath names it.
TEST_F(TargetSearchTest, StartsWithTheGivenDirectoryAndItsEntries) {
    struct Case {
        std::string sourcePath;
        bool workInStart;
        std::string placeBelowStart;
        std::string shown;
        std::string offered;
        std::string accepted;
    };
    const std::string start = Start();
    const Case cases[] = {
        {start, false, "", start + "/", start + "/", start + "/"},
        {start + "/", false, "sub", start + "/", start + "/sub", start + "/sub"},
        {".", true, "", "./", "current directory", "./"},
        // Empty: nothing is shown, and the entries are named relative to the current directory.
        {"", true, "sub", "", "sub", "sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("SourcePath \"" + c.sourcePath + "\"");
        std::filesystem::remove_all(start);
        PlaceNewFile(start + "/" + c.placeBelowStart);
        std::filesystem::current_path(c.workInStart ? start : originalDirectory.string());
        OpenPatch(true, c.sourcePath);
        AnswerWith("y");

        const std::string out = SearchOutput();

        EXPECT_EQ(out, c.shown + Offer(c.offered, "y") + ExpectedErasure(c.shown.size()));
        EXPECT_EQ(::Run.SourcePath, c.accepted);
        EXPECT_EQ(::Run.TargetPath, c.accepted);
        CloseTestPatch();
    }
}

// A single-file patch offers files; in the starting directory it does not look further down.
TEST_F(TargetSearchTest, SingleFilePatchOffersTheStartingDirectorysFilesOnly) {
    const std::string start = Start();
    WriteFileBytes(start + "/other.txt", std::string("not the file"));
    PlaceFile(start + "/good.bin");
    PlaceFile(start + "/sub/good.bin");
    MakeDirectories(Root("empty"));
    SearchRoots(Root("empty"));
    OpenPatch(false, start);

    AnswerWith("nn");
    const std::string declined = FailedSearchOutput();
    EXPECT_EQ(declined, start + "/" + Offer(start + "/good.bin", "n") +
                            ExpectedErasure(start.size() + 1) + SearchQuestion(start, "n"));

    AnswerWith("y");
    EXPECT_EQ(SearchOutput(),
              start + "/" + Offer(start + "/good.bin", "y") + ExpectedErasure(start.size() + 1));
    EXPECT_EQ(::Run.SourcePath, start + "/good.bin");
}

// On a disk a single-file patch offers files at every depth, the root's own files included.
TEST_F(TargetSearchTest, SingleFilePatchSearchesEveryDepthOfADisk) {
    const std::string root = Root("r");
    PlaceFile(root + "setup.exe");
    PlaceFile(root + "deep/er/app.exe");
    MakeDirectories(root + "deep/er/app.dir");
    SearchRoots(root);
    OpenPatch(false, Start());
    AnswerWith("yny");

    const std::string out = SearchOutput();

    const std::size_t first = out.find(Offer(root + "setup.exe", "n"));
    const std::size_t second = out.find(Offer(root + "deep/er/app.exe", "y"));
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(::Run.SourcePath, root + "deep/er/app.exe");
}

TEST_F(TargetSearchTest, NeverFollowsALinkToADirectory) {
    const std::string root = Root("r");
    const std::string outside = scratch / "outside";
    PlaceNewFile(outside);
    PlaceNewFile(outside + "/inner");
    MakeDirectories(root);
    std::filesystem::create_directory_symlink(outside, root + "link");
    SearchRoots(root);
    OpenPatch(true, Start());
    AnswerWith("yyy");

    EXPECT_EQ(FailedSearchOutput(), ShownAndErased(Start() + "/") + SearchQuestion(Start(), "y") +
                                        ScanningMessage + ShownAndErased(root));
}

// A mount point is a directory of its parent's file system and may be offered, but the walk does
// not go down into the mounted file system.
TEST_F(TargetSearchTest, NeverEntersAnotherMountedFileSystem) {
    const std::string root = Root("r");
    const std::string mountPoint = root + "m";
    MakeDirectories(mountPoint);
    if (!PrivateMountsWork(mountPoint)) {
        GTEST_SKIP() << "no mount namespace to mount a file system in";
    }
    SearchRoots(root);
    OpenPatch(true, Start());
    AnswerWith("yn");

    const std::string out = FailedSearchOutput([&] {
        if (!MountPrivateFileSystem(mountPoint)) {
            _exit(2);
        }
        PlaceNewFile(mountPoint);
        PlaceNewFile(mountPoint + "/inner");
    });
    EXPECT_EQ(out, ShownAndErased(Start() + "/") + SearchQuestion(Start(), "y") + ScanningMessage +
                       root + Offer(mountPoint, "n") + ExpectedErasure(root.size()));
}

// A bind mount shows a tree of the same file system again, with the same device number: the walk
// takes the tree where it lies and not a second time below the mount point.
TEST_F(TargetSearchTest, WalksABindMountedTreeOnce) {
    const std::string root = Root("r");
    PlaceNewFile(root + "a/place");
    MakeDirectories(root + "b");
    if (!PrivateMountsWork(root + "b")) {
        GTEST_SKIP() << "no mount namespace to mount a file system in";
    }
    SearchRoots(root);
    OpenPatch(true, Start());
    AnswerWith("ynn");

    const std::string out = FailedSearchOutput([&] {
        if (!BindMountPrivately(root + "a", root + "b")) {
            _exit(2);
        }
    });
    EXPECT_EQ(CountOf(out, "The patch can be applied to"), 1u) << out;
    EXPECT_NE(out.find(Offer(root + "a/place", "n")), std::string::npos) << out;
}

// A btrfs subvolume has a device number of its own without being mounted: what the mount table
// does not list is walked into, whatever its device. A memory file system stands in for the
// subvolume, under a mount table that leaves it out.
TEST_F(TargetSearchTest, EntersADirectoryOfAnotherDeviceThatTheMountTableDoesNotList) {
    const std::string root = Root("r");
    const std::string volume = root + "volume";
    MakeDirectories(volume);
    if (!PrivateMountsWork(volume)) {
        GTEST_SKIP() << "no mount namespace to mount a file system in";
    }
    WriteFileBytes(scratch / "mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
    SearchRoots(root);
    OpenPatch(true, Start());
    AnswerWith("yy");

    EXPECT_EXIT(
        {
            if (!MountPrivateFileSystem(volume)) {
                _exit(2);
            }
            PlaceNewFile(volume + "/place");
            const std::string table = scratch / "mountinfo";
            platform::MountTablePath = table.c_str();
            SendOutputTo(scratch / "search.out");
            RunTargetSearch();
            _exit(::Run.SourcePath == volume + "/place" ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// Names are found in any case in the directories below a root too, where the walk has read each
// directory before its check looks into it; a directory with more subdirectories than the walk
// keeps open at once is walked whole, and the walk leaves no descriptor open.
TEST_F(TargetSearchTest, FindsPlacesInAnyCaseAndWalksWideDirectoriesWhole) {
    const std::string root = Root("r");
    PlaceFile(root + "x/APP.BIN");
    PlaceFile(root + "y/sub/App.bin");
    std::vector<std::string> expected = {root + "x", root + "y/sub"};
    for (int i = 0; i < 80; ++i) {
        const std::string place = root + "wide/d" + std::to_string(i) + "/sub";
        PlaceNewFile(place);
        expected.push_back(place);
    }
    SettleTree(root);
    SearchRoots(root);
    OpenPatch(true, Start());
    // Yes to the first offer and to the last; no to every one between.
    std::string answers(expected.size() + 1, 'n');
    answers.front() = 'y';
    answers.back() = 'y';
    AnswerWith(answers);
    const std::size_t descriptors = OpenDescriptors();

    const std::vector<std::string> offered = OfferedPlaces(SearchOutput());

    EXPECT_EQ(Sorted(offered), Sorted(expected));
    EXPECT_EQ(::Run.SourcePath, offered.back());
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// What a directory holds when the walk enters it counts, however it changed after the walk first
// read it: here while the user is asked about the place next to it, whose listing was read before
// the question and is listed again after it.
TEST_F(TargetSearchTest, TakesEachDirectoryAsItIsWhenTheWalkEntersIt) {
    const std::string root = Root("r");
    constexpr int Siblings = 8;
    auto sibling = [&](const std::string& prefix, int i) {
        return root + prefix + std::to_string(i);
    };
    struct Case {
        std::string what;
        std::function<void(int)> before;  // for each sibling
        std::function<void(int)> change;
        std::string offeredIn;  // the prefix of the siblings whose c is offered
    };
    const Case cases[] = {
        {"a place made in each sibling", [&](int i) { MakeDirectories(sibling("s", i)); },
         [&](int i) { PlaceNewFile(sibling("s", i) + "/c"); }, "s"},
        {"each sibling renamed", [&](int i) { PlaceNewFile(sibling("s", i) + "/c"); },
         [&](int i) { std::filesystem::rename(sibling("s", i), sibling("t", i)); }, "t"},
        {"each sibling replaced by another of its name",
         [&](int i) { MakeDirectories(sibling("s", i) + "/d"); },
         [&](int i) {
             std::filesystem::rename(sibling("s", i), scratch / ("moved" + std::to_string(i)));
             PlaceNewFile(sibling("s", i) + "/c");
         },
         "s"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root);
        for (int i = 0; i < Siblings; ++i) {
            std::filesystem::remove_all(scratch / ("moved" + std::to_string(i)));
        }
        PlaceNewFile(root + "a");
        std::vector<std::string> expected = {root + "a"};
        for (int i = 0; i < Siblings; ++i) {
            c.before(i);
            expected.push_back(sibling(c.offeredIn, i) + "/c");
        }
        SettleTree(root);
        SearchRoots(root);
        OpenPatch(true, Start());

        // The search runs in a child; the change comes at the first offer, which is answered no
        // like every later one.
        const std::string log = scratch / ("changed-" + std::to_string(++run) + ".out");
        int answers[2];
        ASSERT_EQ(pipe(answers), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(answers[1]);
            dup2(answers[0], STDIN_FILENO);
            close(answers[0]);
            SendOutputTo(log);
            RunTargetSearch();
            _exit(0);
        }
        close(answers[0]);
        ASSERT_EQ(write(answers[1], "y", 1), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ReadFileBytes(log).find("Do you want to apply the patch to it?") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int i = 0; i < Siblings; ++i) {
            c.change(i);
        }
        close(answers[1]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

        const std::string out = ReadFileBytes(log);
        EXPECT_EQ(Sorted(OfferedPlaces(out)), Sorted(expected)) << out;
        CloseTestPatch();
    }
}

TEST(SearchRootsTest, NamedRootsReplaceTheLocalDisks) {
    struct Case {
        std::string named;
        std::vector<std::string> roots;
    };
    const Case cases[] = {
        {"/a:/b/", {"/a/", "/b/"}},
        {"::rel::/c:", {"rel/", "/c/"}},
        {"/", {"/"}},
        {":", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("MENDRIX_SEARCH_ROOTS=" + c.named);
        setenv("MENDRIX_SEARCH_ROOTS", c.named.c_str(), 1);
        EXPECT_EQ(ListSearchRoots(), c.roots);
    }
    setenv("MENDRIX_SEARCH_ROOTS", "", 1);
    EXPECT_EQ(ListSearchRoots(), platform::LocalDiskRoots());
    unsetenv("MENDRIX_SEARCH_ROOTS");
    EXPECT_EQ(ListSearchRoots(), platform::LocalDiskRoots());
}

}  // namespace
