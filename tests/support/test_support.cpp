// Scratch directories and file helpers for the tests.
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "platform/platform.h"

ScratchDirectory::ScratchDirectory() {
    // Below TMPDIR, or the system's temporary directory; a name that is taken is drawn again.
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (;;) {
        char name[32];
        std::snprintf(name, sizeof name, "mendrix-test-%08x", static_cast<unsigned>(random()));
        std::error_code error;
        // When a directory of this name already exists, the call returns false and leaves the
        // error clear, which sends the loop round for another draw. Any real failure sets the
        // error and ends the process below, so the loop cannot spin on a base that refuses new
        // directories.
        if (std::filesystem::create_directory(base / name, error)) {
            Path = (base / name).string();
            return;
        }
        if (error) {
            std::fprintf(stderr, "cannot make %s: %s\n", (base / name).string().c_str(),
                         error.message().c_str());
            std::abort();
        }
    }
}

ScratchDirectory::~ScratchDirectory() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor; what could not be removed stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
}

std::string ScratchDirectory::operator/(const std::string& name) const {
    std::string joined = Path + "/" + name;
    std::replace(joined.begin(), joined.end(), '/', platform::PathSeparator);
    return joined;
}

// A fixture that cannot be written fails the test at once, not later as a file found empty.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the check after it also catches a write that
    // fails only then, as well as a file that never opened.
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write the test file " << path;
    }
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened reads as empty, the same as one with no bytes. IsWindowsProgram
// leans on this: a bare command name that matches no file here does not start with "MZ".
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The link itself is looked at, not its target, so a dangling link counts as present.
bool PathExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

void MakeDirectories(const std::string& path) {
    std::filesystem::create_directories(path);
}

// A missing root gives an empty list, and an error while advancing ends the walk with the names
// gathered so far.
std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> names;
    // Without throwing: a run still going on beside the one just ended (two runs at once on one
    // tree) may remove what the walk is about to enter.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Lexically, so that a link is named where it stands, not where it leads.
        std::string name = it->path().lexically_relative(root).generic_string();
        // A link to a directory gets no slash, and the walk does not enter it.
        names.push_back(it->is_directory() && !it->is_symlink() ? name + "/" : name);
    }
    // Directory order is unspecified; sorting lets tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

std::int64_t ModificationTime(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

bool RunsUnderWine() {
#if defined(MENDRIX_UNDER_WINE)
    return true;
#else
    return false;
#endif
}

std::string ProgramLineBreak() {
    return RunsUnderWine() ? "\r\n" : platform::LineBreak();
}

// A "\r" already in the text is copied as it is, so CR LF input would come out with two CRs under
// Wine.
std::string ProgramLines(const std::string& text) {
    std::string lines;
    for (const char c : text) {
        if (c == '\n') {
            lines += ProgramLineBreak();
        } else {
            lines += c;
        }
    }
    return lines;
}

std::string ProgramLastLineEnd() {
    return ProgramLineBreak() == "\n" ? "\n" : "";
}

std::string ShownPath(const std::string& path) {
    // Only an absolute path gets the drive: under Wine "/tmp/a" becomes "Z:\tmp\a", while "sub/a"
    // becomes "sub\a". ExecuteProgram sends every argument through here, so any argument with a
    // slash is rewritten, path or not.
    std::string shown = RunsUnderWine() && !path.empty() && path[0] == '/' ? "Z:" : "";
    shown += path;
    const char separator = RunsUnderWine() ? '\\' : platform::PathSeparator;
    std::replace(shown.begin(), shown.end(), '/', separator);
    return shown;
}

std::string ExpectedBanner() {
    return ProgramLines(std::string("Varnicle 2.1g commercial patching technology ") +
                        MENDRIX_BANNER_NOTICE + "\n" + MENDRIX_BANNER_SECOND_LINE + "\n\n");
}

void DetachStandardInput() {
#if defined(_WIN32)
    const int null = open("NUL", O_RDONLY);
#else
    const int null = open("/dev/null", O_RDONLY);
#endif
    dup2(null, 0);
    close(null);
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps at 32 bits, and each byte comes from the top of the state because
    // the low bits of such a generator repeat after few steps. With seed 0 the state starts at 1,
    // moves to 0x41C67EA6 and gives 0x41 first.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}
