// The POSIX operating-system layer: case-insensitive names, exclusive creation, the refusal of
// directories and existing destinations, directory listings, the temporary directory, time stamps,
// the mount table and the output routes.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_disk_roots.h"
#include "platform/posix/posix_flush_ring.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

using platform::NativeFile;
using platform::PathKind;

// Makes one read of at most 4096 bytes from the current position, enough for the short files here.
// A failed read, reported as a negative count, gives an empty string.
std::string ReadAll(NativeFile file) {
    std::string bytes(4096, '\0');
    const std::int64_t got = platform::ReadFromFile(file, bytes.data(), bytes.size());
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

// The marker text tells a file that could not be opened from one that is empty.
std::string ReadThrough(const std::string& path) {
    NativeFile file;
    if (!platform::OpenForReading(path, file)) {
        return "<not opened>";
    }
    std::string bytes = ReadAll(file);
    platform::CloseFile(file);
    return bytes;
}

// Creates a new file below the current directory, as installations create theirs.
void CreateWith(const std::string& path, const std::string& bytes) {
    NativeFile file;
    // The path is taken relative to ".", so this relies on the fixture having changed into the
    // scratch directory.
    ASSERT_TRUE(platform::CreateTreeFile(".", path, file)) << path;
    ASSERT_EQ(platform::WriteToFile(file, bytes.data(), bytes.size()),
              static_cast<std::int64_t>(bytes.size()));
    platform::CloseFile(file);
}

// Paths given relative to the scratch directory, so that only the tested components vary in case.
class CaseResolution : public testing::Test {
  protected:
    // Each test starts as a pass does, with nothing kept of the trees it saw before: a directory
    // made again may come back with the number and the time of one a test before listed.
    void SetUp() override {
        platform::ForgetTreeDirectories();
        MakeDirectories(scratch / "Data/Sub");
        WriteFileBytes(scratch / "Data/Sub/File.TXT", "abc");
        ASSERT_EQ(getcwd(savedDirectory, sizeof savedDirectory), savedDirectory);
        ASSERT_EQ(chdir(scratch.Path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(savedDirectory), 0); }

    ScratchDirectory scratch;
    char savedDirectory[4096];
};

TEST_F(CaseResolution, ExistingEntriesAreFoundInAnyCase) {
    EXPECT_EQ(ReadThrough("data/sub/file.txt"), "abc");
    EXPECT_EQ(ReadThrough("DATA/SUB/FILE.TXT"), "abc");
    EXPECT_EQ(ReadThrough(scratch / "data/Sub/file.TXT"), "abc");  // absolute
    // Each component is looked up in turn, so "data" is found as Data, ".." leads back out of it,
    // and "DATA" is searched for afresh.
    EXPECT_EQ(ReadThrough("./data/../DATA/sub/file.txt"), "abc");
    EXPECT_EQ(platform::KindOfPath("data/sub/file.txt"), PathKind::File);
    // A separator at the end does not get in the way of the lookup.
    EXPECT_EQ(platform::KindOfPath("data/SUB/"), PathKind::Directory);
    EXPECT_EQ(platform::KindOfPath("data/sub/nothing"), PathKind::Missing);
    // A missing directory on the way gives the same answer as a missing last component.
    EXPECT_EQ(platform::KindOfPath("data/nothing/file.txt"), PathKind::Missing);

    platform::DirectoryListing listing;
    ASSERT_TRUE(platform::OpenDirectoryListing("data/sub/", listing));
    platform::CloseDirectoryListing(listing);
}

// Only a directory that one call itself made counts as made now: its installations skip the look
// for what killed runs left in it, which one that existed, in any case, may hold.
TEST_F(CaseResolution, DirectoryCountsAsMadeNowOnlyForTheCallThatMadeIt) {
    struct Case {
        const char* directory;
        bool madeNow;
    };
    for (const Case& c :
         {Case{"data/sub", false}, Case{"Data/New/Deeper", true}, Case{"Data/New", false},
          Case{"data/new/deeper", false}, Case{"", false}}) {
        bool madeNow = !c.madeNow;
        EXPECT_TRUE(platform::MakeTreeDirectories(".", c.directory, madeNow)) << c.directory;
        EXPECT_EQ(madeNow, c.madeNow) << c.directory;
    }
    EXPECT_EQ(ListTree(scratch.Path),
              (std::vector<std::string>{"Data/", "Data/New/", "Data/New/Deeper/", "Data/Sub/",
                                        "Data/Sub/File.TXT"}));
}

TEST_F(CaseResolution, ExistingDirectoryOfAnotherCaseServes) {
    EXPECT_TRUE(platform::MakeTreeDirectories(".", "DATA/sub"));
    EXPECT_TRUE(platform::MakeTreeDirectories(".", "data/New"));
    CreateWith("data/new/x.bin", "x");
    NativeFile file;
    EXPECT_FALSE(platform::CreateTreeFile(".", "data/sub/File.TXT", file));  // never truncates

    EXPECT_EQ(ListTree(scratch.Path),
              (std::vector<std::string>{"Data/", "Data/New/", "Data/New/x.bin", "Data/Sub/",
                                        "Data/Sub/File.TXT"}));
    EXPECT_EQ(ReadFileBytes(scratch / "Data/Sub/File.TXT"), "abc");
}

// A name is resolved once; moves and deletions then act on exactly the names they are given,
// their directories found by case.
TEST_F(CaseResolution, DeletionAndMovesFindTheirEntries) {
    std::string resolved;
    ASSERT_TRUE(platform::ResolveTreeName(".", "data/sub/file.txt", resolved));
    EXPECT_EQ(resolved, "Data/Sub/File.TXT");
    ASSERT_TRUE(platform::ResolveTreeName(".", "data/new/file.txt", resolved));
    EXPECT_EQ(resolved, "Data/new/file.txt");  // from the missing directory on, as given

    ASSERT_TRUE(platform::MoveTreeFile(".", "data/sub/File.TXT", "DATA/moved.txt",
                                       platform::MoveMode::RefuseIfTaken));
    EXPECT_EQ(ReadFileBytes(scratch / "Data/moved.txt"), "abc");
    WriteFileBytes(scratch / "Data/Other.txt", "other");
    EXPECT_FALSE(platform::MoveTreeFile(".", "data/moved.txt", "data/Other.txt",
                                        platform::MoveMode::RefuseIfTaken));
    EXPECT_FALSE(platform::LinkTreeFile(".", "data/moved.txt", "data/Other.txt"));
    ASSERT_TRUE(platform::MoveTreeFile(".", "data/moved.txt", "data/Other.txt",
                                       platform::MoveMode::Replace));
    EXPECT_EQ(ReadFileBytes(scratch / "Data/Other.txt"), "abc");
    ASSERT_TRUE(platform::LinkTreeFile(".", "data/Other.txt", "data/Sub/again.txt"));
    EXPECT_EQ(ReadFileBytes(scratch / "Data/Sub/again.txt"), "abc");
    EXPECT_FALSE(platform::RemoveTreeFile(".", "DATA/OTHER.TXT"));  // exact leaf only
    EXPECT_TRUE(platform::RemoveTreeFile(".", "DATA/Other.txt"));
    EXPECT_TRUE(platform::RemoveFile("DATA/SUB/AGAIN.TXT"));

    EXPECT_EQ(ListTree(scratch.Path), (std::vector<std::string>{"Data/", "Data/Sub/"}));
}

// The listing a case lookup reads is kept: it follows what the run itself adds, moves and removes,
// and is read again once anyone else has changed the directory (after the clock tick of the
// directory's time, which tells the change).
TEST_F(CaseResolution, KeptListingFollowsTheRunAndNoticesOthers) {
    const auto resolved = [](const std::string& name) {
        std::string spelt;
        EXPECT_TRUE(platform::ResolveTreeName(".", name, spelt));
        return spelt;
    };
    EXPECT_EQ(resolved("data/sub/made.bin"), "Data/Sub/made.bin");
    CreateWith("Data/Sub/Made.bin", "m");
    EXPECT_EQ(resolved("data/sub/made.bin"), "Data/Sub/Made.bin");
    ASSERT_TRUE(platform::MoveTreeFile(".", "Data/Sub/Made.bin", "Data/Sub/Moved.bin",
                                       platform::MoveMode::RefuseIfTaken));
    EXPECT_EQ(resolved("data/sub/made.bin"), "Data/Sub/made.bin");
    EXPECT_EQ(resolved("data/sub/moved.bin"), "Data/Sub/Moved.bin");
    ASSERT_TRUE(platform::MakeTreeDirectories(".", "Data/Sub/Deeper"));
    EXPECT_EQ(resolved("data/sub/deeper/x"), "Data/Sub/Deeper/x");
    ASSERT_TRUE(platform::RemoveTreeFile(".", "Data/Sub/Moved.bin"));
    EXPECT_EQ(resolved("data/sub/moved.bin"), "Data/Sub/moved.bin");

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteFileBytes(scratch / "Data/Sub/Other.bin", "o");
    EXPECT_EQ(resolved("data/sub/other.bin"), "Data/Sub/Other.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::filesystem::remove(scratch / "Data/Sub/File.TXT");
    EXPECT_EQ(resolved("data/sub/file.txt"), "Data/Sub/file.txt");
}

// A change by someone else within one tick of the directory's clock leaves its time as it was, so a
// kept listing is trusted for one pass at most: the next pass reads the directory again. The change
// here puts the time back as such a change would find it.
TEST_F(CaseResolution, NextPassListsTheDirectoryAgain) {
    const auto resolved = [](const std::string& name) {
        std::string spelt;
        EXPECT_TRUE(platform::ResolveTreeName(".", name, spelt));
        return spelt;
    };
    struct stat before {};
    ASSERT_EQ(stat("Data/Sub", &before), 0);
    EXPECT_EQ(resolved("data/sub/other.bin"), "Data/Sub/other.bin");
    WriteFileBytes(scratch / "Data/Sub/Other.bin", "o");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, "Data/Sub", times, 0), 0);

    platform::ForgetTreeDirectories();
    EXPECT_EQ(resolved("data/sub/other.bin"), "Data/Sub/Other.bin");
}

// A directory that exists in another case is listed and flushed as every other operation finds it.
TEST_F(CaseResolution, DirectoryOfAnotherCaseIsListedAndFlushed) {
    EXPECT_EQ(platform::TreeDirectoryNames(".", "data/SUB"), std::vector<std::string>{"File.TXT"});
    EXPECT_TRUE(platform::SyncTreeDirectory(".", "data/SUB"));
    EXPECT_TRUE(platform::SyncTreeDirectory(".", "DATA"));
    EXPECT_FALSE(platform::SyncTreeDirectory(".", "data/none"));
    // Flushed together, a missing directory fails the batch wherever it stands.
    EXPECT_TRUE(platform::SyncTreeDirectories({{".", "data/SUB"}, {".", "DATA"}, {".", ""}}));
    EXPECT_FALSE(platform::SyncTreeDirectories({{".", "data/SUB"}, {".", "data/none"}, {".", ""}}));
    EXPECT_FALSE(platform::SyncTreeDirectories({{".", "data/SUB"}, {".", "DATA"}, {".", "none"}}));
}

// Needs a file system that tells case apart, as names differing in case alone are created side by
// side. An exact match wins; with several inexact matches none is chosen.
TEST_F(CaseResolution, ExactOrAmbiguousNamesStand) {
    WriteFileBytes(scratch / "Data/Twin", "upper");
    WriteFileBytes(scratch / "Data/TWIN", "capitals");
    WriteFileBytes(scratch / "Data/twin.txt", "exact");
    WriteFileBytes(scratch / "Data/TWIN.TXT", "other");

    // Twin and TWIN both match "twin" and neither is exact, so the name counts as missing. Picking
    // one would make the result depend on the order of the directory.
    EXPECT_EQ(ReadThrough("data/twin"), "<not opened>");
    EXPECT_EQ(platform::KindOfPath("data/twin"), PathKind::Missing);
    std::string resolved;
    ASSERT_TRUE(platform::ResolveTreeName(".", "data/twin", resolved));
    // Only the last component is ambiguous; the directory before it is still resolved to Data.
    EXPECT_EQ(resolved, "Data/twin");
    // Deleting by an ambiguous name fails and leaves both files, which are read again below.
    EXPECT_FALSE(platform::RemoveFile("data/twin"));
    // TWIN.TXT matches apart from case, but the exact spelling takes precedence.
    EXPECT_EQ(ReadThrough("data/twin.txt"), "exact");
    // With no file chosen, a third one is created under the exact name and the other two keep
    // their contents.
    CreateWith("data/twin", "new");
    EXPECT_EQ(ReadFileBytes(scratch / "Data/twin"), "new");
    EXPECT_EQ(ReadFileBytes(scratch / "Data/Twin"), "upper");
    EXPECT_EQ(ReadFileBytes(scratch / "Data/TWIN"), "capitals");

    // Temporary names are tested exactly as given.
    EXPECT_TRUE(platform::NameIsTaken("Data"));
    EXPECT_FALSE(platform::NameIsTaken("data"));
}

TEST(ExclusiveCreation, MakesAPrivateNewFileAndRefusesWhatExists) {
    ScratchDirectory scratch;
    NativeFile file;
    ASSERT_TRUE(platform::CreateExclusively(scratch / "VNX0.tmp", file));
    platform::CloseFile(file);
    struct stat status;
    ASSERT_EQ(stat((scratch / "VNX0.tmp").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    WriteFileBytes(scratch / "existing", "keep");
    WriteFileBytes(scratch / "target", "keep");
    ASSERT_EQ(symlink((scratch / "target").c_str(), (scratch / "link").c_str()), 0);
    ASSERT_EQ(symlink((scratch / "absent").c_str(), (scratch / "dangling").c_str()), 0);
    for (const char* name : {"existing", "link", "dangling"}) {
        EXPECT_TRUE(platform::NameIsTaken(scratch / name)) << name;
        EXPECT_FALSE(platform::CreateExclusively(scratch / name, file)) << name;
        EXPECT_EQ(file.Value, -1) << name;
    }
    EXPECT_EQ(ReadFileBytes(scratch / "existing"), "keep");
    EXPECT_EQ(ReadFileBytes(scratch / "target"), "keep");
    EXPECT_FALSE(PathExists(scratch / "absent"));
    EXPECT_FALSE(platform::NameIsTaken(scratch / "absent"));
}

TEST(OpenForReading, RefusesWhatIsNotARegularFile) {
    ScratchDirectory scratch;
    MakeDirectories(scratch / "dir");
    // Opening a fifo for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);  // opening one must not block
    for (const char* name : {"dir", "fifo", "absent"}) {
        NativeFile file;
        EXPECT_FALSE(platform::OpenForReading(scratch / name, file)) << name;
    }
    EXPECT_EQ(platform::KindOfPath(scratch / "dir"), PathKind::Directory);
    // The directory is empty, yet RemoveFile must not take it for something to delete.
    EXPECT_FALSE(platform::RemoveFile(scratch / "dir"));
    EXPECT_TRUE(PathExists(scratch / "dir"));
}

TEST(FileTransfers, ReadWriteSeekSizeAndModificationTime) {
    ScratchDirectory scratch;
    const std::string path = scratch / "f.bin";
    NativeFile file;
    ASSERT_TRUE(platform::CreateExclusively(path, file));
    EXPECT_EQ(platform::WriteToFile(file, "0123456789", 10), 10);
    EXPECT_EQ(platform::SizeOfFile(file), 10);
    // From offset 4 of 10 bytes, a request for 16 returns the 6 that are left. The next read
    // returns 0, which means the end of the file and is not an error.
    ASSERT_TRUE(platform::SeekFile(file, 4));
    char bytes[16];
    EXPECT_EQ(platform::ReadFromFile(file, bytes, 16), 6);
    EXPECT_EQ(std::string(bytes, 6), "456789");
    EXPECT_EQ(platform::ReadFromFile(file, bytes, 16), 0);

    // Taken after the last read, so that reads cannot alter the access time that is compared
    // later.
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Set through the open handle after the last write, since a later write would replace it. It
    // must also survive the flush and close.
    EXPECT_TRUE(platform::SetModificationTime(file, 930862090));
    EXPECT_TRUE(platform::FlushAndCloseFile(file));
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 930862090);
    // Setting the modification time must leave the access time as it was, down to the nanosecond.
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

// A batch larger than one ring's worth of flushes: each file is flushed and closed with its bytes,
// and a descriptor that cannot be flushed (a pipe) fails alone, wherever it stands in the batch.
TEST(FileTransfers, FlushingABatchReportsEachFileAndClosesEveryOne) {
    ScratchDirectory scratch;
    constexpr std::size_t Count = 130;
    const std::set<std::size_t> pipes = {0, 64, Count - 1};
    std::vector<NativeFile> files(Count);
    std::vector<int> readEnds;
    for (std::size_t i = 0; i < Count; ++i) {
        if (pipes.count(i) != 0) {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            readEnds.push_back(ends[0]);
            files[i].Value = ends[1];
            continue;
        }
        ASSERT_TRUE(platform::CreateExclusively(scratch / std::to_string(i), files[i]));
        ASSERT_EQ(platform::WriteToFile(files[i], "batch", 5), 5);
    }
    std::vector<int> descriptors;
    for (const NativeFile& file : files) {
        descriptors.push_back(static_cast<int>(file.Value));
    }
    std::vector<bool> flushed;
    platform::FlushAndCloseFiles(files, flushed);
    ASSERT_EQ(flushed.size(), Count);
    for (std::size_t i = 0; i < Count; ++i) {
        EXPECT_EQ(flushed[i], pipes.count(i) == 0) << i;
        EXPECT_EQ(files[i].Value, -1) << i;
        EXPECT_EQ(fcntl(descriptors[i], F_GETFD), -1) << i;
        if (pipes.count(i) == 0) {
            EXPECT_EQ(ReadThrough(scratch / std::to_string(i)), "batch") << i;
        }
    }
    for (const int end : readEnds) {
        close(end);
    }
}

// A file written in pieces, each starting a flush in the background, closed while they may still
// be under way: its last flush, through a new descriptor, waits for them and keeps every byte.
TEST(FileTransfers, FlushesStartedInTheBackgroundLetTheFileCloseAndBeFlushedAgain) {
    ScratchDirectory scratch;
    const std::string path = scratch / "pieces.bin";
    constexpr std::size_t Pieces = 4;
    const std::string piece = Pattern(std::size_t{1} << 20, 31);
    NativeFile file;
    ASSERT_TRUE(platform::CreateExclusively(path, file));
    for (std::size_t i = 0; i < Pieces; ++i) {
        ASSERT_EQ(
            platform::WriteToFile(file, piece.data(), static_cast<std::int64_t>(piece.size())),
            static_cast<std::int64_t>(piece.size()));
        platform::StartFlush(file, static_cast<std::int64_t>((i + 1) * piece.size()));
    }
    platform::CloseFile(file);
    NativeFile again;
    ASSERT_TRUE(platform::OpenForReading(path, again));
    EXPECT_TRUE(platform::FlushAndCloseFile(again));
    std::string whole;
    for (std::size_t i = 0; i < Pieces; ++i) {
        whole += piece;
    }
    EXPECT_EQ(ReadFileBytes(path), whole);
}

// A failure a background flush met is the file's, whatever descriptor flushes it at last: that
// flush fails, in a batch or alone, once, and no other file's does.
TEST(FileTransfers, AFailedBackgroundFlushFailsTheFilesLastFlushOnce) {
    ScratchDirectory scratch;
    const std::string failed = scratch / "failed.bin";
    const std::string other = scratch / "other.bin";
    WriteFileBytes(failed, "failed");
    WriteFileBytes(other, "other");
    struct stat status;
    ASSERT_EQ(stat(failed.c_str(), &status), 0);
    platform::NoteFailedFlush({status.st_dev, status.st_ino});
    std::vector<NativeFile> files(2);
    ASSERT_TRUE(platform::OpenForReading(other, files[0]));
    ASSERT_TRUE(platform::OpenForReading(failed, files[1]));
    std::vector<bool> flushed;
    platform::FlushAndCloseFiles(files, flushed);
    EXPECT_EQ(flushed, (std::vector<bool>{true, false}));
    NativeFile again;
    ASSERT_TRUE(platform::OpenForReading(failed, again));
    EXPECT_TRUE(platform::FlushAndCloseFile(again));

    platform::NoteFailedFlush({status.st_dev, status.st_ino});
    ASSERT_TRUE(platform::OpenForReading(failed, again));
    EXPECT_FALSE(platform::FlushAndCloseFile(again));
}

// A mapping of an open file reads what the file holds; when the file is shortened under it, the
// pages past the new end read as zeros and the mapping says so, instead of the process ending.
TEST(FileMapping, AnOpenFileShortenedUnderItsMappingReportsTheFailure) {
    ScratchDirectory scratch;
    const std::string path = scratch / "old.bin";
    const long page = sysconf(_SC_PAGESIZE);
    const std::string bytes = Pattern(static_cast<std::size_t>(page) * 4, 7);
    WriteFileBytes(path, bytes);
    NativeFile file;
    ASSERT_TRUE(platform::OpenForReading(path, file));
    platform::MappedFile mapped;
    ASSERT_TRUE(
        platform::MapOpenFileForReading(file, static_cast<std::int64_t>(bytes.size()), mapped));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.Bytes), bytes.size()), bytes);
    EXPECT_TRUE(platform::MappedReadsSucceeded(mapped));

    // Pages given back are read again from the file; then the file loses its second half.
    platform::ReleaseMappedPages(mapped, 0, mapped.Size);
    ASSERT_EQ(truncate(path.c_str(), page * 2), 0);
    const auto* first = reinterpret_cast<const char*>(mapped.Bytes);
    EXPECT_EQ(std::string(first, static_cast<std::size_t>(page) * 2),
              bytes.substr(0, static_cast<std::size_t>(page) * 2));
    EXPECT_TRUE(platform::MappedReadsSucceeded(mapped));
    EXPECT_EQ(std::string(first + page * 3, static_cast<std::size_t>(page)),
              std::string(static_cast<std::size_t>(page), '\0'));
    EXPECT_FALSE(platform::MappedReadsSucceeded(mapped));
    platform::UnmapFile(mapped);

    // A new mapping starts without the failure.
    ASSERT_TRUE(platform::MapOpenFileForReading(file, page * 2, mapped));
    EXPECT_EQ(mapped.Bytes[page], static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(page)]));
    EXPECT_TRUE(platform::MappedReadsSucceeded(mapped));
    platform::UnmapFile(mapped);
    EXPECT_FALSE(platform::MapOpenFileForReading(file, 0, mapped));
    platform::CloseFile(file);
}

// Two open files mapped at once, as the decoder maps its old version and its output: a page that
// one of them cannot supply is that mapping's failure alone, and a third mapping waits for a free
// place.
TEST(FileMapping, TwoMappingsEachReportTheirOwnFailure) {
    ScratchDirectory scratch;
    const long page = sysconf(_SC_PAGESIZE);
    const std::string bytes = Pattern(static_cast<std::size_t>(page) * 2, 8);
    NativeFile files[3];
    platform::MappedFile mapped[3];
    for (int i = 0; i < 3; ++i) {
        const std::string path = scratch / ("file" + std::to_string(i));
        WriteFileBytes(path, bytes);
        ASSERT_TRUE(platform::OpenForReading(path, files[i]));
    }
    ASSERT_TRUE(platform::MapOpenFileForReading(files[0], page * 2, mapped[0]));
    ASSERT_TRUE(platform::MapOpenFileForReading(files[1], page * 2, mapped[1]));
    EXPECT_FALSE(platform::MapOpenFileForReading(files[2], page * 2, mapped[2]));

    ASSERT_EQ(truncate((scratch / "file1").c_str(), page), 0);
    EXPECT_EQ(mapped[1].Bytes[page], 0);
    EXPECT_FALSE(platform::MappedReadsSucceeded(mapped[1]));
    EXPECT_EQ(mapped[0].Bytes[page],
              static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(page)]));
    EXPECT_TRUE(platform::MappedReadsSucceeded(mapped[0]));

    // The place the failed mapping leaves goes to the next one, which starts without the failure.
    platform::UnmapFile(mapped[1]);
    ASSERT_TRUE(platform::MapOpenFileForReading(files[2], page * 2, mapped[2]));
    EXPECT_EQ(mapped[2].Bytes[page],
              static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(page)]));
    EXPECT_TRUE(platform::MappedReadsSucceeded(mapped[2]));
    EXPECT_TRUE(platform::MappedReadsSucceeded(mapped[0]));
    for (int i = 0; i < 3; ++i) {
        platform::UnmapFile(mapped[i]);
        platform::CloseFile(files[i]);
    }
}

// Links planted in a tree: nothing is reached through one, a link where a directory is needed
// stops the name's resolution, and a link as the name itself is only ever moved or removed.
// Large memory is trimmed to whole large pages around an aligned start: every byte asked for must
// stay zero and writable, whatever the size, and giving one back leaves another whole.
TEST(LargeMemory, EveryByteAskedForIsZeroAndWritable) {
    const std::int64_t mib = std::int64_t{1} << 20;
    for (const std::int64_t size : {std::int64_t{1}, 2 * mib, 2 * mib + 1, 6 * mib + 4321}) {
        SCOPED_TRACE(size);
        auto* kept = static_cast<std::uint8_t*>(platform::ReserveLargeMemory(size));
        auto* given = static_cast<std::uint8_t*>(platform::ReserveLargeMemory(size));
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(given, nullptr);
        EXPECT_EQ(std::count(kept, kept + size, 0), size);
        std::fill(kept, kept + size, 0x5A);
        std::fill(given, given + size, 0xA5);
        platform::ReleaseLargeMemory(given, size);
        EXPECT_EQ(std::count(kept, kept + size, 0x5A), size);
        platform::ReleaseLargeMemory(kept, size);
    }
}

TEST(TreeNames, LinksAreNeverFollowedBelowTheRoot) {
    ScratchDirectory scratch;
    const std::string tree = scratch / "tree";
    MakeDirectories(tree + "/real");
    MakeDirectories(scratch / "outside");
    WriteFileBytes(scratch / "outside/secret", "outside");
    WriteFileBytes(tree + "/file", "a file");
    ASSERT_EQ(symlink("../outside", (tree + "/linked").c_str()), 0);
    ASSERT_EQ(symlink("../outside/secret", (tree + "/real/secret").c_str()), 0);
    // The root itself is the user's choice and may be a link.
    ASSERT_EQ(symlink("tree", (scratch / "root").c_str()), 0);

    std::string resolved;
    EXPECT_FALSE(platform::ResolveTreeName(tree, "linked/secret", resolved));
    EXPECT_TRUE(platform::ResolveTreeName(tree, "file/inner", resolved));  // a file, no link
    NativeFile file;
    std::int64_t size = -1;
    EXPECT_FALSE(platform::OpenTreeFileForReading(tree, "linked/secret", file, size));
    EXPECT_FALSE(platform::OpenTreeFileForReading(tree, "real/secret", file, size));
    ASSERT_TRUE(platform::OpenTreeFileForReading(scratch / "root", "file", file, size));
    EXPECT_EQ(size, 6);
    platform::CloseFile(file);
    EXPECT_FALSE(platform::CreateTreeFile(tree, "linked/new", file));
    EXPECT_FALSE(platform::CreateTreeFile(tree, "real/secret", file));
    EXPECT_FALSE(platform::MakeTreeDirectories(tree, "linked/sub"));
    EXPECT_FALSE(platform::MakeTreeDirectories(tree, "file/sub"));
    EXPECT_FALSE(platform::TreeDirectoryIsWritable(tree, "linked"));
    EXPECT_FALSE(platform::TreeDirectoryIsWritable(tree, "file/sub"));
    EXPECT_TRUE(platform::TreeDirectoryIsWritable(tree, "real/missing/deeper"));
    EXPECT_FALSE(
        platform::MoveTreeFile(tree, "file", "linked/file", platform::MoveMode::RefuseIfTaken));
    EXPECT_EQ(platform::KindOfTreeName(tree, "linked"), PathKind::File);
    EXPECT_EQ(platform::KindOfTreeName(tree, "linked/secret"), PathKind::Missing);

    ASSERT_TRUE(
        platform::MoveTreeFile(tree, "real/secret", "moved", platform::MoveMode::RefuseIfTaken));
    ASSERT_TRUE(platform::RemoveTreeFile(tree, "linked"));
    EXPECT_EQ(ListTree(scratch / "outside"), std::vector<std::string>{"secret"});
    EXPECT_EQ(ReadFileBytes(scratch / "outside/secret"), "outside");
    EXPECT_EQ(ListTree(tree), (std::vector<std::string>{"file", "moved", "real/"}));
}

TEST(TreeNames, ALinkBetweenDirectoriesOfTheTreeIsNotFollowedEither) {
    ScratchDirectory scratch;
    const std::string tree = scratch / "tree";
    MakeDirectories(tree + "/real/deeper");
    WriteFileBytes(tree + "/real/file", "real");
    ASSERT_EQ(symlink("real", (tree + "/alias").c_str()), 0);

    NativeFile file;
    std::int64_t size = -1;
    EXPECT_FALSE(platform::CreateTreeFile(tree, "alias/new", file));
    EXPECT_FALSE(platform::CreateTreeFile(tree, "alias/deeper/new", file));
    EXPECT_FALSE(platform::OpenTreeFileForReading(tree, "alias/file", file, size));
    EXPECT_EQ(platform::KindOfTreeName(tree, "alias/file"), PathKind::Missing);
    EXPECT_FALSE(platform::MakeTreeDirectories(tree, "alias/sub"));
    EXPECT_EQ(ListTree(tree),
              (std::vector<std::string>{"alias", "real/", "real/deeper/", "real/file"}));
}

TEST(TreeNames, AFileSwappedForALinkWhileItIsOpenedIsRefused) {
    ScratchDirectory scratch;
    const std::string tree = scratch / "tree";
    MakeDirectories(tree);
    WriteFileBytes(scratch / "secret", "outside");
    WriteFileBytes(tree + "/file", "inside");
    // Another user renames a file and a link over the name in turn, so that a link stands there
    // now and then between the look at the name and the opening.
    const std::string regular = tree + "/file";
    const std::string prepared = tree + "/prepared";
    const std::string link = tree + "/link";
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) {
            WriteFileBytes(prepared, "inside");
            rename(prepared.c_str(), regular.c_str());
            if (symlink("../secret", link.c_str()) == 0) {
                rename(link.c_str(), regular.c_str());
            }
        }
    });
    constexpr int Attempts = 20000;
    int followed = 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        NativeFile file;
        std::int64_t size = -1;
        if (platform::OpenTreeFileForReading(tree, "file", file, size)) {
            followed += ReadAll(file) == "outside" ? 1 : 0;
            platform::CloseFile(file);
        }
    }
    done = true;
    swapper.join();
    EXPECT_EQ(followed, 0);
}

// The two flags of a directory entry without its name, which serves as the map key. The defaulted
// comparison lets whole maps be compared at once.
struct ListedEntry {
    bool isDirectory;
    bool onOtherDevice;
    bool operator==(const ListedEntry&) const = default;
};

std::map<std::string, ListedEntry> ListDirectory(const std::string& directory,
                                                 std::uint64_t* device = nullptr) {
    std::map<std::string, ListedEntry> entries;
    platform::DirectoryListing listing;
    if (!platform::OpenDirectoryListing(directory, listing)) {
        return entries;
    }
    if (device != nullptr) {
        *device = listing.Device;
    }
    platform::DirectoryEntry entry;
    while (platform::NextDirectoryEntry(listing, entry)) {
        entries[entry.Name] = {entry.IsDirectory, entry.OnOtherDevice};
    }
    platform::CloseDirectoryListing(listing);
    return entries;
}

TEST(DirectoryListing, MarksRealDirectoriesOnly) {
    ScratchDirectory scratch;
    MakeDirectories(scratch / "dir");
    WriteFileBytes(scratch / "file", "");
    ASSERT_EQ(symlink((scratch / "dir").c_str(), (scratch / "dirlink").c_str()), 0);
    ASSERT_EQ(symlink((scratch / "file").c_str(), (scratch / "filelink").c_str()), 0);

    std::uint64_t device = 0;
    const auto entries = ListDirectory(scratch.Path + "/", &device);
    const std::map<std::string, ListedEntry> expected = {
        {".", {true, false}},        {"..", {true, false}},    {"dir", {true, false}},
        {"dirlink", {false, false}}, {"file", {false, false}}, {"filelink", {false, false}}};
    EXPECT_EQ(entries, expected);
    struct stat status;
    ASSERT_EQ(stat(scratch.Path.c_str(), &status), 0);
    EXPECT_EQ(device, status.st_dev);

    EXPECT_TRUE(ListDirectory(scratch / "absent").empty());
    EXPECT_TRUE(ListDirectory(scratch / "file").empty());
}

std::vector<std::string> NamesOf(platform::DirectoryListing& listing) {
    std::vector<std::string> names;
    platform::DirectoryEntry entry;
    while (platform::NextDirectoryEntry(listing, entry)) {
        names.push_back(entry.Name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Adds a file to the directory and puts the directory's modification time back, as a change
// within one step of the file system's times leaves it.
void AddKeepingTheTime(const std::string& directory, const std::string& name) {
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    WriteFileBytes(directory + "/" + name, "");
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
}

// A directory whose time is that recent may change without its state showing it: its listing,
// rewound or read ahead, is read again.
TEST(DirectoryListing, ARecentlyChangedDirectoryIsReadAgain) {
    ScratchDirectory scratch;
    MakeDirectories(scratch / "dir/sub");
    WriteFileBytes(scratch / "dir/a", "");
    WriteFileBytes(scratch / "dir/sub/a", "");
    platform::DirectoryListing listing;
    ASSERT_TRUE(platform::OpenDirectoryListing(scratch / "dir", listing));
    platform::ReadSubdirectoryAhead(listing, "sub");
    EXPECT_EQ(NamesOf(listing), (std::vector<std::string>{".", "..", "a", "sub"}));
    AddKeepingTheTime(scratch / "dir", "b");
    AddKeepingTheTime(scratch / "dir/sub", "b");

    platform::DirectoryListing sub;
    ASSERT_TRUE(platform::OpenSubdirectoryListing(listing, "sub", sub));
    EXPECT_EQ(NamesOf(sub), (std::vector<std::string>{".", "..", "a", "b"}));
    platform::CloseDirectoryListing(sub);
    platform::RewindDirectoryListing(listing);
    EXPECT_EQ(NamesOf(listing), (std::vector<std::string>{".", "..", "a", "b", "sub"}));
    platform::CloseDirectoryListing(listing);
}

TEST(DirectoryListing, MarksADirectoryWithAnotherFileSystemMounted) {
    struct stat root, proc;
    // The test needs /proc to be a file system of its own. Where it is missing or shares the
    // root's device there is nothing to detect.
    if (stat("/", &root) != 0 || stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev) {
        GTEST_SKIP() << "no file system mounted on /proc";
    }
    const auto entries = ListDirectory("/");
    ASSERT_EQ(entries.count("proc"), 1u);
    // The entry is marked as a directory and as lying on another device, so the device of what is
    // mounted there counts.
    EXPECT_EQ(entries.at("proc"), (ListedEntry{true, true}));
}

TEST(TemporaryDirectory, FromTmpdirOrTmpEndingWithTheSeparator) {
    const char* saved = getenv("TMPDIR");
    // Copied because a later setenv may invalidate the pointer that getenv returned. The optional
    // keeps an unset variable apart from an empty one, so each can be restored as it was.
    const std::optional<std::string> original =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    // An empty variable is treated like an unset one. The separator is added when missing and not
    // doubled: "/var/x" and "/var/x/" give the same result.
    const struct {
        std::optional<std::string> tmpdir;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/tmp/"}, {"", "/tmp/"}, {"/var/x", "/var/x/"}, {"/var/x/", "/var/x/"}};
    for (const auto& c : cases) {
        if (c.tmpdir) {
            setenv("TMPDIR", c.tmpdir->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        EXPECT_EQ(platform::TemporaryDirectory(), c.expected) << c.tmpdir.value_or("(unset)");
    }
    // The environment belongs to the whole process, so the old value is put back for the tests
    // that follow.
    if (original) {
        setenv("TMPDIR", original->c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(System, UtcOffsetAndOwnPath) {
    const char* saved = getenv("TZ");
    // A copy for the same reason as in the test above. The pointer is later tested for null only,
    // to tell whether the variable was set.
    const std::string original = saved ? saved : "";
    // In a TZ string the sign is reversed: "EST5" is five hours behind UTC and gives -18000, while
    // "IST-5:30" is ahead and gives 19800.
    const struct {
        const char* zone;
        std::int64_t offset;
    } zones[] = {{"UTC0", 0}, {"EST5", -5 * 3600}, {"IST-5:30", 5 * 3600 + 1800}};
    for (const auto& zone : zones) {
        setenv("TZ", zone.zone, 1);
        // Makes the C library read the changed variable, as its time zone data may otherwise still
        // be the previous one.
        tzset();
        EXPECT_EQ(platform::CurrentUtcOffsetSeconds(), zone.offset) << zone.zone;
    }
    if (saved) {
        setenv("TZ", original.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Restoring the variable is not enough; the library has to take over the old zone again as
    // well.
    tzset();

    const std::string own = platform::OwnExecutablePath();
    // This is the name of the test program, so renaming its build target breaks the check.
    EXPECT_EQ(own.substr(own.find_last_of('/') + 1), "platform_posix_test");
    EXPECT_EQ(platform::KindOfPath(own), PathKind::File);
}

TEST(LocalDiskRoots, LocalDiskFileSystemsInTableOrderEachTreeOnce) {
    ScratchDirectory scratch;
    // Each line gives the device as major:minor, then the tree within that file system and its
    // mount point. Fields such as "shared:1" may or may not stand before the lone "-", so the type
    // has to be looked for after the dash and not at a fixed column.
    WriteFileBytes(scratch / "mountinfo",
                   "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                   "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                   "23 28 0:22 / /sys rw - sysfs sysfs rw\n"
                   "24 28 0:23 / /tmp rw - tmpfs tmpfs rw\n"
                   "25 28 0:50 / /var/lib/docker/x rw - overlay overlay rw\n"
                   "26 28 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
                   "27 28 0:51 / /net rw - nfs4 server:/export rw\n"
                   "29 28 0:52 / /mnt/share rw - cifs //host/share rw\n"
                   "30 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
                   "31 28 8:17 / /media/My\\040Disk rw - ntfs3 /dev/sdb1 rw\n"
                   // Two subvolumes of one btrfs file system: two trees.
                   "32 28 0:40 /@home /home rw - btrfs /dev/sda3 rw,subvol=/@home\n"
                   "33 28 0:40 /@srv /srv rw master:2 - btrfs /dev/sda3 rw,subvol=/@srv\n"
                   "34 32 8:33 / /home/usb rw - exfat /dev/sdc1 rw\n"
                   // Bind mounts of trees that the mounts above show already.
                   "35 28 8:2 /opt/app /mnt/app rw - ext4 /dev/sda2 rw\n"
                   "36 28 0:40 /@home/user /mnt/user rw - btrfs /dev/sda3 rw\n"
                   "37 28 8:33 / /mnt/usb rw - exfat /dev/sdc1 rw\n"
                   // A bind mount of a tree that no other mount shows.
                   "38 28 8:49 /data /srv2 rw - xfs /dev/sdd1 rw\n"
                   "39 28 0:41 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                   "malformed line\n");
    // Network, memory, overlay, optical and kernel file systems are left out, and "\040" is read
    // as a space. Device 8:2 shows "/", so its "/opt/app" adds nothing; "/@home/user" lies within
    // "/@home" of 0:40. "/data" of 8:49 has no other mount, so "/srv2/" stays. The malformed line
    // is skipped.
    EXPECT_EQ(platform::LocalDiskRootsInMountTable((scratch / "mountinfo").c_str()),
              (std::vector<std::string>{"/", "/boot/efi/", "/media/My Disk/", "/home/", "/srv/",
                                        "/home/usb/", "/srv2/"}));
    // A table that cannot be read gives no roots and no failure.
    EXPECT_TRUE(platform::LocalDiskRootsInMountTable((scratch / "absent").c_str()).empty());
}

TEST(OutputRoutes, ConsoleToStandardErrorOutputToStandardOutput) {
    CaptureStandardOutput();
    CaptureStandardError();
    // The nine bytes include the carriage return, which must arrive unchanged.
    platform::WriteToConsoleRoute("console\r\n", 9);
    // The length decides what is written, so the zero byte in the middle does not end the output.
    platform::WriteToOutputRoute("out\0put", 7);
    // Both captures are ended before anything is compared, so that failure messages are not caught
    // by them.
    const std::string err = CapturedStandardError();
    const std::string out = CapturedStandardOutput();
    EXPECT_EQ(err, "console\r\n");
    EXPECT_EQ(out, std::string("out\0put", 7));
}

}  // namespace
