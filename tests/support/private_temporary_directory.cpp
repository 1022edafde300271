// Every test program keeps its temporary files, GoogleTest's captured output included, in a
// directory of its own inside TMPDIR, removed when the program ends: nothing stays in /tmp.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct PrivateTemporaryDirectory {
    std::string Path;
    pid_t Owner = getpid();

    PrivateTemporaryDirectory() {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mendrix-tests-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        Path = pattern;
        // Wine finds its server below TMPDIR: the Windows programs under test get the one the
        // test run started with (see RunProgram).
        setenv("MENDRIX_OUTER_TMPDIR", base != nullptr ? base : "", 1);
        setenv("TMPDIR", Path.c_str(), 1);
        // GoogleTest puts its captured streams here instead of in /tmp.
        setenv("TEST_TMPDIR", (Path + "/").c_str(), 1);
    }

    // Death tests end in forked children of the program, which must leave the directory alone.
    ~PrivateTemporaryDirectory() {
        if (getpid() == Owner) {
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    }
};

const PrivateTemporaryDirectory Directory;

}  // namespace
