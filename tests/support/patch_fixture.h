// Patch containers described as plain records, and in-process passes over them, for the tests of
// entry processing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_format.h"

// One old version of a patched file. Its delta turns it into the next version of the list, the last
// one's into the new file.
struct TestVersion {
    std::string name;  // the VersionName; empty stands for the entry's name
    std::string bytes;
    ExclusionWindow window;  // written when the entry has windows
};

struct TestEntry {
    EntryKind kind = PatchedFileKind;
    std::string name;      // the EntryName (directory patches)
    std::string newBytes;  // the new file, or the embedded file's contents
    std::uint32_t timestamp = 0;
    bool optional = false;
    bool windows = false;
    ExclusionWindow newWindow;
    std::uint32_t checksumFlip = 0;  // XORed into the stored NewChecksum, for a result that fails
    std::vector<TestVersion> versions;
};

struct TestPatch {
    bool directory = true;
    std::string backupDirName = "Backup";
    std::vector<TestEntry> entries;  // a single-file patch takes the first one only
};

std::vector<std::uint8_t> BuildContainer(const TestPatch& patch);

// What one pass of ProcessEntries returned and wrote on the output route.
struct PassResult {
    bool result = false;
    std::string out;
};

// Writes the container to patchPath and opens it as the run's patch with the given places; the
// run's temporary directory is tempDir, which must end with the separator.
void OpenTestPatch(const TestPatch& patch, const std::string& patchPath,
                   const std::string& sourcePath, const std::string& targetPath,
                   const std::string& tempDir);
PassResult RunPass(bool checkOnly, bool quiet);
// Closes and deletes the run's work files and closes the patch file.
void CloseTestPatch();

// The DosTimestamp of a date and time, and the seconds since 1970 it stands for in UTC.
std::uint32_t DosTime(int year, int month, int day, int hour, int minute, int second);
std::int64_t UtcSecondsOf(std::uint32_t dosTime);
