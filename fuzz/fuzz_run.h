// What every fuzz target shares: a private scratch place, each input run as the program would run
// it until it returns or ends through its fatal end, and the checks after every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The scratch place of this process. Beside the tree lie a sibling directory and a file that no
// input may change, and nothing may appear there.
struct FuzzPlace {
    std::string Root;
    std::string TempDir;    // the run's TMPDIR
    std::string Tree;       // the directory the runs work on
    std::string PatchPath;  // where the input is written as a patch file
};

extern FuzzPlace Place;

// Once per process, from libFuzzer's initialisation: the scratch place, standard input and output
// from and to /dev/null (so that the key wait has no terminal to wait on and the run's text costs
// nothing), and a cap on the size of every file the process writes.
void PrepareFuzzPlace();

// Runs the body until it returns or the run ends through EndProcess; true when it ended. During the
// run, and only then, TMPDIR names the run's temporary directory.
bool RunUntilEnd(void (*body)());

// Aborts, a finding, when the run left anything in the temporary directory or changed anything
// outside the tree; then puts every process-wide value of the run back as the program starts with
// it, for the next input.
void CheckAfterRun();

void WriteScratchFile(const std::string& path, const std::uint8_t* bytes, std::size_t size);
void WriteScratchFile(const std::string& path, const std::string& bytes);
// Removes the tree and lays out the installed files anew.
void RebuildScratchTree();
// Aborts when the tree differs from the one RebuildScratchTree laid out.
void CheckTreeUnchanged();

[[noreturn]] void ReportFinding(const std::string& what);
