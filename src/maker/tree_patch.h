// Making a patch from the files on disk: the new tree (or file) and its old releases are walked,
// every file of the new tree becomes a patched or embedded entry or is left out as unchanged, and
// what the patch cannot carry is reported as a warning that names the file.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "maker/patch_maker.h"

// What the command line asks the maker for. Names are relative to the new tree, "/" between
// directories.
struct MakeRequest {
    bool Single = false;
    std::string OutputPath;
    PatchSettings Settings;
    std::set<std::string> Embedded;
    std::set<std::string> Optional;
    std::vector<std::pair<std::string, std::string>> Renames;  // new name, old name
    bool RegistryValueGiven = false;
    bool FixedTimestamp = false;
    std::uint32_t Timestamp = 0;
    // Files that every old release holds as they are in the new one are left out of a directory
    // patch unless kept: a patch that keeps them also proves that they are installed.
    bool KeepUnchanged = false;
    // The patch carries the release manifest: every file of the new tree with its executable bit,
    // its empty directories, and each old tree's files that the new one no longer has, so that an
    // applier can remove those and complete a new path. Warnings then name only what even the
    // manifest cannot carry.
    bool WithManifest = false;
    // Two names that differ only in case are one file on Windows; refused unless allowed.
    bool AllowCaseCollisions = false;
    bool Verbose = false;  // the report lists every file
    // Files done out of all, on the console route, for runs that take more than a second: for a
    // terminal only.
    bool ShowProgress = false;
    // When given, the output is this program with the container appended: a self-applying patch.
    std::string ApplierPath;
    std::string NewPath;
    std::vector<std::string> OldPaths;
};

// What the maker did, for its report.
struct MakeReport {
    int Patched = 0;
    int Embedded = 0;
    int LeftOut = 0;                     // unchanged files not written into the patch
    std::int64_t NewTreeBytes = 0;       // of every file of the new tree
    std::vector<std::string> FileLines;  // one line per file, in the order of the entries
    std::vector<std::string> Warnings;   // what the patch cannot carry, each naming its file
};

// Ends the run with the text, as every refusal of the maker does.
[[noreturn]] void FailMaking(const std::string& problem);

// A path or name in quotes, as the maker's messages show them.
std::string Quoted(const std::string& path);

// The command line's names use "/"; the container's use "\".
std::string ContainerName(const std::string& name);
std::string CommandLineName(const std::string& name);

// The whole regular file, read in pieces; anything else, or a file of 2 GiB or more, ends the run
// with a message.
std::string ReadInputFile(const std::string& path);

// The inputs exist and have the right kinds, and the output neither is nor lies inside one.
void RequireUsablePaths(const MakeRequest& request);

// The patch's records from the files on disk. Memory: the container, plus the versions of one
// file at a time.
ContainerRecords MakeTreePatch(const MakeRequest& request, MakeReport& report);
