// Helpers for the tests: scratch directories, files, and running the built program as a process.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A fresh directory below the system's temporary directory, removed with everything in it when
// the value goes out of scope.
struct ScratchDirectory {
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    // The path joined with a relative name written with "/", in the system's own form.
    std::string operator/(const std::string& name) const;
    std::string Path;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);
void MakeDirectories(const std::string& path);
// Every file and directory below root, as relative paths (directories end with "/"), sorted.
std::vector<std::string> ListTree(const std::string& root);
// Last-write time in seconds since 1970 UTC.
std::int64_t ModificationTime(const std::string& path);

// Whether the programs under test are the Windows executables, run through Wine.
bool RunsUnderWine();
// A path written with "/" as the program under test names it. Through Wine, the Linux file system
// is drive Z: and "\\" separates the names; elsewhere the system's own separator does.
std::string ShownPath(const std::string& path);
// The line break of the program under test: CR LF for the Windows executables, the system's own
// for the code a unit test runs.
std::string ProgramLineBreak();
// The text with every "\n" the program's line break. Expected outputs are written with "\n".
std::string ProgramLines(const std::string& text);
// What ends the run's last line: LF where that is the line break; nothing on Windows, where the
// console program leaves its last line open.
std::string ProgramLastLineEnd();

struct ProcessOptions {
    std::string WorkingDirectory;  // empty: the test's own
    std::string TmpDir;            // TMPDIR of the child; empty: a private one the run creates
    std::string StandardInput;     // what the child reads; never a terminal
    std::string Program;           // empty: the built mendrix; through Wine, any Windows program
    std::vector<std::pair<std::string, std::string>> Environment;  // set in the child
};

struct ProcessResult {
    int Status = -1;
    std::string Out;
    std::string Err;
    // Files left in the child's TMPDIR after it ended (relative names).
    std::vector<std::string> TempLeftovers;
};

// Whether the Windows executable is a 64-bit one, by the machine field of its PE header.
bool IsWindows64Program(const std::string& program);
// The Wine loader that runs the Windows executable: a 64-bit one runs under Wine's 64-bit loader
// itself, for the common one would hand it on through start.exe, which the console's Ctrl+C does
// not pass through and which on a loaded machine fails to start it now and then.
std::string WineLoaderFor(const std::string& program);

// In a child process that runs Wine: TMPDIR as the tests started with it, not the test program's
// private one, for Wine finds its server below it.
void UseOuterTemporaryDirectory();
// In a child process: becomes the program with the arguments, through Wine for a Windows program
// with the paths in Wine's form; ends the child with status 127 when it cannot start.
[[noreturn]] void ExecuteProgram(const std::string& program,
                                 const std::vector<std::string>& arguments);

ProcessResult RunProgram(const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});
// The built mendrix-make, run in directory.
ProcessResult RunMaker(const std::vector<std::string>& arguments, const std::string& directory);

// The banner every run starts with on the console route.
std::string ExpectedBanner();

// Reproducible contents of the given size that differ with the seed.
std::string Pattern(std::size_t size, unsigned seed);

// A pseudo-terminal: the test reads and types on the master side; the slave side stands in as a
// standard stream of the code under test. Both -1 when the system gives none.
struct PseudoTerminal {
    int Master = -1;
    int Slave = -1;
};
PseudoTerminal OpenPseudoTerminal();
// Everything the terminal has received on its master side and not yet given, read until nothing
// more comes for a tenth of a second.
std::string ReadTerminalOutput(const PseudoTerminal& terminal);

// Puts /dev/null in place of standard input, so that nothing in the test waits for a key.
void DetachStandardInput();
