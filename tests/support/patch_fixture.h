// Patch containers opened as the run's patch, and in-process passes over them, for the tests of
// entry processing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/entry_processing.h"
#include "maker/patch_maker.h"

// What one pass of ProcessEntries returned and wrote on the output route.
struct PassResult {
    bool Result = false;
    std::string Out;
};

// Writes the container to patchPath and opens it as the run's patch with the given places; the
// run's temporary directory is tempDir, which must end with the separator.
void OpenTestPatch(const PatchDescription& patch, const std::string& patchPath,
                   const std::string& sourcePath, const std::string& targetPath,
                   const std::string& tempDir);
// The same for a container given as bytes.
void OpenTestContainer(const std::vector<std::uint8_t>& container, const std::string& patchPath,
                       const std::string& sourcePath, const std::string& targetPath,
                       const std::string& tempDir);
PassResult RunPass(Pass pass);
// Closes and deletes the run's work files and closes the patch file.
void CloseTestPatch();

// The DosTimestamp of a date and time, and the seconds since 1970 it stands for in UTC.
std::uint32_t DosTime(int year, int month, int day, int hour, int minute, int second);
std::int64_t UtcSecondsOf(std::uint32_t dosTime);
