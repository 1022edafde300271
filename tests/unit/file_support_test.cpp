// Temporary names, directory creation, time stamps and the clean-up of work files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "driver/run_state.h"
#include "filesupport/file_operations.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "support/test_support.h"

namespace {

TEST(TempFiles, TakeTheLowestFreeNumber) {
    ScratchDirectory tmp;
    ::Run.TempDir = tmp.path + "/";
    EXPECT_EQ(TempFileName(), tmp / "VNX0.tmp");
    WriteFileBytes(tmp / "VNX1.tmp", "");
    EXPECT_EQ(TempFileName(), tmp / "VNX0.tmp");
    WriteFileBytes(tmp / "VNX0.tmp", "");
    EXPECT_EQ(TempFileName(), tmp / "VNX2.tmp");
    // A directory of that name is passed over as well.
    MakeDirectories(tmp / "VNX2.tmp");
    EXPECT_EQ(TempFileName(), tmp / "VNX3.tmp");
}

TEST(TempFiles, DirectoryComesFromTheEnvironment) {
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", "/var/scratch", 1);
    InitTempDir();
    EXPECT_EQ(::Run.TempDir, "/var/scratch/");
    setenv("TMPDIR", "/var/scratch/", 1);
    InitTempDir();
    EXPECT_EQ(::Run.TempDir, "/var/scratch/");
    setenv("TMPDIR", "", 1);
    InitTempDir();
    EXPECT_EQ(::Run.TempDir, "/tmp/");
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(TempFiles, CreationThatCannotSucceedEndsTheRun) {
    ::Run.TempDir = "/nonexistent-mendrix-dir/";
    FileHandle file;
    EXPECT_EXIT(CreateTempFile(file), testing::ExitedWithCode(1),
                "^Error, buffering patchdata in temp files failed!\r\n$");
}

TEST(CreateParentDirectories, CreatesEveryDirectoryAlongThePath) {
    ScratchDirectory dir;
    CreateParentDirectories(dir / "sub/dir\\file");
    EXPECT_EQ(ListTree(dir.path), (std::vector<std::string>{"sub/", "sub/dir/"}));
    CreateParentDirectories(dir / "a\\b\\");
    EXPECT_EQ(ListTree(dir.path), (std::vector<std::string>{"a/", "a/b/", "sub/", "sub/dir/"}));
    // An existing directory in another case serves, as on a Windows file system.
    CreateParentDirectories(dir / "SUB/x");
    EXPECT_EQ(ListTree(dir.path).size(), 4u);
}

TEST(SetLastWriteTime, ConvertsDosTimestampsAsLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    ScratchDirectory dir;
    FileHandle file;
    ASSERT_TRUE(CreateForWriting(file, dir / "f"));
    SetLastWriteTime(file, 0x26E1A605);  // 1 July 1999, 20:48:10
    CloseFile(file);
    EXPECT_EQ(ModificationTime(dir / "f"), 930862090);

    // A time stamp outside the format's range sets nothing.
    ASSERT_TRUE(OpenForReading(file, dir / "f"));
    SetLastWriteTime(file, 0x26E00000);  // day 0
    SetLastWriteTime(file, 0x26E1C000);  // hour 24
    CloseFile(file);
    EXPECT_EQ(ModificationTime(dir / "f"), 930862090);
}

TEST(CleanUp, ClosesWorkFilesAndDeletesTheTemporaryOnes) {
    ScratchDirectory tmp;
    ::Run.TempDir = tmp.path + "/";
    CleanUp();  // nothing marked: nothing happens
    CreateTempFile(BufferedPatch);
    BufferedPatchOpen = true;
    CreateTempFile(OutputFile);
    OutputFileOpen = true;
    RememberStepOutput(OutputFile.Name);
    CreateTempFile(OldFile);
    OldFileOpen = true;
    const std::string keptOutput = OldFile.Name;  // a step output nobody remembers stays
    for (FileHandle& stream : StreamFiles) {
        CreateTempFile(stream);
    }
    StreamFilesOpen = true;
    EXPECT_EQ(ListTree(tmp.path).size(), 8u);
    CleanUp();
    EXPECT_FALSE(BufferedPatch.IsOpen || OutputFile.IsOpen || OldFile.IsOpen);
    EXPECT_FALSE(BufferedPatchOpen || OutputFileOpen || OldFileOpen || StreamFilesOpen);
    EXPECT_EQ(ListTree(tmp.path), std::vector<std::string>{"VNX2.tmp"});
    EXPECT_EQ(keptOutput, tmp / "VNX2.tmp");
    CleanUp();
}

TEST(BlockTransfers, ShortReadsFail) {
    ScratchDirectory dir;
    WriteFileBytes(dir / "six", "123456");
    FileHandle file;
    ASSERT_TRUE(OpenForReading(file, dir / "six"));
    char buffer[10];
    EXPECT_TRUE(ReadBlock(file, buffer, 0));
    EXPECT_FALSE(ReadBlock(file, buffer, 10));
    ASSERT_TRUE(SetFilePosition(file, 0));
    EXPECT_TRUE(ReadBlock(file, buffer, 6));
    CloseFile(file);
}

}  // namespace
