// Temporary names, directory creation, time stamps and the clean-up of work files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "filesupport/file_operations.h"
#include "filesupport/paths.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"
#include "platform/tree_names.h"
#include "state/run_state.h"
#include "support/test_support.h"

namespace {

// The run counts the files of its own directory: each new one takes the lowest number none of
// them holds, a deleted one gives its number back, and a name found taken all the same (a file
// whose removal failed, a directory) is passed over.
TEST(TempFiles, TakeTheLowestFreeNumber) {
    ScratchDirectory tmp;
    ::Run.TempDir = tmp.Path + platform::PathSeparator;
    EXPECT_EQ(TempFileName(), tmp / "VNX0.tmp");
    FileHandle files[4];
    for (FileHandle& file : files) {
        CreateTempFile(file);
        CloseFile(file);
    }
    EXPECT_EQ(files[3].Name, tmp / "VNX3.tmp");
    TryDeleteFile(files[1].Name);
    TryDeleteFile(files[2].Name);
    EXPECT_EQ(TempFileName(), tmp / "VNX1.tmp");
    WriteFileBytes(tmp / "VNX1.tmp", "");
    CreateTempFile(files[1]);
    CloseFile(files[1]);
    EXPECT_EQ(files[1].Name, tmp / "VNX2.tmp");
    TryDeleteFile(tmp / "VNX1.tmp");
    MakeDirectories(tmp / "VNX1.tmp");
    CreateTempFile(files[2]);
    CloseFile(files[2]);
    EXPECT_EQ(files[2].Name, tmp / "VNX4.tmp");
    EXPECT_EQ(ListTree(tmp.Path), (std::vector<std::string>{"VNX0.tmp", "VNX1.tmp/", "VNX2.tmp",
                                                            "VNX3.tmp", "VNX4.tmp"}));
}

#if !defined(_WIN32)
// The work files live in a private directory inside $TMPDIR, which the clean-up removes with
// everything in it; the work directory that a killed run left behind goes at the next start, while
// that of a run still going stays. (Runs of POSIX processes, with $TMPDIR and permission bits.)
TEST(TempFiles, WorkDirectoryIsPrivateAndRemovedAtEveryEnd) {
    ScratchDirectory tmp;
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    for (const std::string& given : {tmp.Path, tmp.Path + "/"}) {
        setenv("TMPDIR", given.c_str(), 1);
        InitTempDir();
        ASSERT_EQ(::Run.TempDir.rfind(tmp.Path + "/mendrix-", 0), 0u) << ::Run.TempDir;
        ASSERT_EQ(::Run.TempDir.back(), '/');
        struct stat status;
        ASSERT_EQ(stat(::Run.TempDir.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        WriteFileBytes(::Run.TempDir + "VNX0.tmp", "work");
        CleanUp();
        EXPECT_TRUE(ListTree(tmp.Path).empty());
    }

    // Each child makes its work directory and reports its path; the running one then waits.
    const auto startRun = [](bool keepsRunning, std::string& workDirectory) {
        int report[2];
        if (pipe(report) != 0) {
            return pid_t{-1};
        }
        const pid_t child = fork();
        if (child == 0) {
            InitTempDir();
            WriteFileBytes(::Run.TempDir + "VNX0.tmp", "left");
            write(report[1], ::Run.TempDir.c_str(), ::Run.TempDir.size());
            close(report[1]);
            while (keepsRunning) {
                pause();
            }
            _exit(0);
        }
        close(report[1]);
        char path[4096];
        const ssize_t length = read(report[0], path, sizeof path);
        close(report[0]);
        workDirectory.assign(path, length > 0 ? static_cast<std::size_t>(length) : 0);
        return child;
    };
    std::string running;
    std::string ended;
    const pid_t alive = startRun(true, running);
    const pid_t gone = startRun(false, ended);
    waitpid(gone, nullptr, 0);
    const std::size_t prefix = tmp.Path.size() + 1;
    const std::string marker = "mendrix-work-directory";
    const std::vector<std::string> runningFiles = {running.substr(prefix),
                                                   running.substr(prefix) + marker,
                                                   running.substr(prefix) + "VNX0.tmp"};
    EXPECT_EQ(ListTree(tmp.Path).size(), 6u);
    // Other directories, however their names look, are not ours: without the marker of a run
    // (the user's own "mendrix-12.source"), open to others, or another user's.
    const std::vector<std::string> others = {"mendrix-notes",      "mendrix-search-bench-Ab12Cd",
                                             "mendrix-12.abcdefg", "mendrix-.abcdef",
                                             "mendrix-12.source",  "mendrix-2.backup",
                                             "mendrix-3.opened",   "mendrix-4.others"};
    for (const std::string& other : others) {
        MakeDirectories(tmp / other);
        WriteFileBytes(tmp / (other + "/kept.txt"), "the user's");
        chmod((tmp / other).c_str(), 0700);
    }
    WriteFileBytes(tmp / ("mendrix-3.opened/" + marker), "");
    chmod((tmp / "mendrix-3.opened").c_str(), 0755);
    WriteFileBytes(tmp / ("mendrix-4.others/" + marker), "");
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(chown((tmp / "mendrix-4.others").c_str(), 65534, 65534), 0);
    }
    // Nor is a link that leads to a directory which would otherwise be taken for one.
    MakeDirectories(tmp / "elsewhere/mendrix-5.target");
    WriteFileBytes(tmp / ("elsewhere/mendrix-5.target/" + marker), "");
    chmod((tmp / "elsewhere/mendrix-5.target").c_str(), 0700);
    ASSERT_EQ(
        symlink((tmp / "elsewhere/mendrix-5.target").c_str(), (tmp / "mendrix-5.linked").c_str()),
        0);

    InitTempDir();
    CleanUp();
    std::vector<std::string> remaining = runningFiles;
    for (const std::string& other : others) {
        remaining.push_back(other + "/");
        remaining.push_back(other + "/kept.txt");
    }
    remaining.push_back("mendrix-3.opened/" + marker);
    if (asRoot) {
        remaining.push_back("mendrix-4.others/" + marker);
    }
    for (const char* kept :
         {"elsewhere/", "elsewhere/mendrix-5.target/",
          "elsewhere/mendrix-5.target/mendrix-work-directory", "mendrix-5.linked"}) {
        remaining.push_back(kept);
    }
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(ListTree(tmp.Path), remaining);
    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}
#endif

#if !defined(_WIN32)
// Once made, the work directory is reached through the directory the run holds, never through its
// path again: whoever renames it and puts another directory at its name (anyone may, in a
// temporary directory that is writable for all without the sticky bit) sees the run go on in its
// own, and the clean-up removes nothing of the other directory.
TEST(TempFiles, WorkFilesStayInTheDirectoryTheRunMadeWhenItsNameIsTaken) {
    ScratchDirectory tmp;
    const std::string savedTmpDir = std::getenv("TMPDIR");
    setenv("TMPDIR", tmp.Path.c_str(), 1);
    InitTempDir();
    setenv("TMPDIR", savedTmpDir.c_str(), 1);
    FileHandle file;
    CreateTempFile(file);
    ASSERT_TRUE(WriteBlock(file, "ours", 4));
    CloseFile(file);
    std::string work = ::Run.TempDir;
    work.pop_back();
    ASSERT_EQ(rename(work.c_str(), (tmp / "moved").c_str()), 0);
    MakeDirectories(work);
    for (const char* name : {"VNX0.tmp", "VNX1.tmp", "VNX2.tmp"}) {
        WriteFileBytes(::Run.TempDir + name, "theirs");
    }

    ASSERT_TRUE(OpenForReading(::Run.TempDir + "VNX0.tmp", file));
    char read[8] = {};
    EXPECT_TRUE(ReadBlock(file, read, 4));
    EXPECT_EQ(std::string(read), "ours");
    CloseFile(file);
    CreateTempFile(file);
    EXPECT_EQ(file.Name, ::Run.TempDir + "VNX1.tmp");
    CloseFile(file);
    EXPECT_TRUE(PathExists(tmp / "moved/VNX1.tmp"));
    TryDeleteFile(::Run.TempDir + "VNX0.tmp");
    EXPECT_FALSE(PathExists(tmp / "moved/VNX0.tmp"));
    CleanUp();
    const std::string leaf = work.substr(work.rfind('/') + 1);
    EXPECT_EQ(ListTree(tmp.Path),
              (std::vector<std::string>{leaf + "/", leaf + "/VNX0.tmp", leaf + "/VNX1.tmp",
                                        leaf + "/VNX2.tmp", "moved/"}));
    for (const char* name : {"VNX0.tmp", "VNX1.tmp", "VNX2.tmp"}) {
        EXPECT_EQ(ReadFileBytes(work + "/" + name), "theirs");
    }
}
#endif

TEST(TempFiles, CreationThatCannotSucceedFails) {
    ::Run.TempDir = "/nonexistent-mendrix-dir/";
    FileHandle file;
    EXPECT_FALSE(CreateTempFile(file));
}

// The time stamp is local time, converted with the offset in force now.
TEST(SetLastWriteTime, ConvertsDosTimestampsAsLocalTime) {
    const std::int64_t stamped = 930862090 - platform::CurrentUtcOffsetSeconds();
    ScratchDirectory dir;
    FileHandle file;
    ASSERT_TRUE(CreateExclusively(dir / "f", file));
    EXPECT_TRUE(SetLastWriteTime(file, 0x26E1A605));  // 1 July 1999, 20:48:10
    CloseFile(file);
    EXPECT_EQ(ModificationTime(dir / "f"), stamped);

    // A time stamp outside the format's range sets nothing.
    ASSERT_TRUE(OpenForReading(dir / "f", file));
    EXPECT_TRUE(SetLastWriteTime(file, 0x26E00000));  // day 0
    EXPECT_TRUE(SetLastWriteTime(file, 0x26E1C000));  // hour 24
    CloseFile(file);
    EXPECT_EQ(ModificationTime(dir / "f"), stamped);
}

TEST(CleanUp, ClosesWorkFilesAndDeletesTheTemporaryOnes) {
    ScratchDirectory tmp;
    ::Run.TempDir = tmp.Path + platform::PathSeparator;
    CleanUp();  // nothing marked: nothing happens
    CreateTempFile(BufferedPatch);
    BufferedPatchOpen = true;
    CreateTempFile(OutputFile);
    OutputFileOpen = true;
    RememberStepOutput(OutputFile.Name);
    CreateTempFile(OldFile);
    OldFileOpen = true;
    const std::string keptOutput = OldFile.Name;  // a step output nobody remembers stays
    EXPECT_EQ(ListTree(tmp.Path).size(), 3u);
    CleanUp();
    EXPECT_FALSE(BufferedPatch.IsOpen || OutputFile.IsOpen || OldFile.IsOpen);
    EXPECT_FALSE(BufferedPatchOpen || OutputFileOpen || OldFileOpen);
    EXPECT_EQ(ListTree(tmp.Path), std::vector<std::string>{"VNX2.tmp"});
    EXPECT_EQ(keptOutput, tmp / "VNX2.tmp");
    CleanUp();
}

TEST(BlockTransfers, ShortReadsFail) {
    ScratchDirectory dir;
    WriteFileBytes(dir / "six", "123456");
    FileHandle file;
    ASSERT_TRUE(OpenForReading(dir / "six", file));
    char buffer[10];
    EXPECT_TRUE(ReadBlock(file, buffer, 0));
    EXPECT_FALSE(ReadBlock(file, buffer, 10));
    ASSERT_TRUE(SetFilePosition(file, 0));
    EXPECT_TRUE(ReadBlock(file, buffer, 6));
    CloseFile(file);
}

// Each meaning of a path's parts, written with "/" and spelt with the system's separator: a
// caller that takes the wrong one shows another directory in its messages or joins a name
// twice.
TEST(Paths, EachMeaningOfTheirParts) {
    const auto spelt = [](std::string text) {
        std::replace(text.begin(), text.end(), '/', platform::PathSeparator);
        return text;
    };
    struct Case {
        const char* path;
        const char* directoryOfFile;
        const char* directoryPrefix;
        const char* directoryOfName;
        const char* lastComponent;
    };
    const Case cases[] = {
        {"file", ".", ".", "", "file"},
        {"dir/file", "dir", "dir/", "dir", "file"},
        {"a/b/file", "a/b", "a/b/", "a/b", "file"},
        {"/file", "/", "/", "", "file"},
        {"dir/", "dir", "dir/", "dir", ""},
        {"", ".", ".", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = spelt(c.path);
        EXPECT_EQ(DirectoryOfFile(path), spelt(c.directoryOfFile));
        EXPECT_EQ(DirectoryPrefixOf(path), spelt(c.directoryPrefix));
        EXPECT_EQ(DirectoryOfName(path), spelt(c.directoryOfName));
        EXPECT_EQ(LastComponentOf(path), spelt(c.lastComponent));
    }
    // A path is joined with one separator whatever it holds; a name below a root is the name
    // alone in the root itself.
    EXPECT_EQ(JoinPath("dir", "file"), spelt("dir/file"));
    EXPECT_EQ(JoinPath("", "file"), spelt("/file"));
    EXPECT_EQ(JoinPath(spelt("dir/"), "file"), spelt("dir//file"));
    EXPECT_EQ(platform::JoinTreeNames("dir", "file"), spelt("dir/file"));
    EXPECT_EQ(platform::JoinTreeNames("", "file"), "file");
}

}  // namespace
