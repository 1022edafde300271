// The temporary directory and the numbered temporary files in it.
#include "filesupport/temp_files.h"

#include <set>

#include "state/run_state.h"

namespace {

// Creation fails for other reasons than a taken name only when the directory is unusable; a few
// tries tell that apart from a passing failure.
constexpr int MaxCreateFailures = 16;

constexpr char TempNamePrefix[] = "VNX";
constexpr char TempNameSuffix[] = ".tmp";

// The numbers of the run's temporary files. The work directory is the run's own, so the run knows
// every name in it and finds the lowest free number without looking at the directory: the lowest
// number given back, or else the next one never used.
std::string CountedDirectory;
std::int32_t NextUnusedNumber = 0;
std::set<std::int32_t> ReturnedNumbers;  // all below NextUnusedNumber

// The numbers count the files of one directory: a process that moves on to another, as the tests
// and the fuzz targets do, starts afresh there.
void CountInTempDir() {
    if (CountedDirectory != Run.TempDir) {
        CountedDirectory = Run.TempDir;
        NextUnusedNumber = 0;
        ReturnedNumbers.clear();
    }
}

std::int32_t LowestFreeNumber() {
    CountInTempDir();
    return ReturnedNumbers.empty() ? NextUnusedNumber : *ReturnedNumbers.begin();
}

void TakeNumber(std::int32_t n) {
    if (n == NextUnusedNumber) {
        ++NextUnusedNumber;
    } else {
        ReturnedNumbers.erase(n);
    }
}

std::string TempNameOf(std::int32_t n) {
    return TempNamePrefix + std::to_string(n) + TempNameSuffix;
}

// The number of a temporary file's name; -1 for any other name.
std::int32_t NumberOfTempName(const std::string& name) {
    const std::size_t prefix = sizeof TempNamePrefix - 1;
    const std::size_t suffix = sizeof TempNameSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, TempNamePrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, TempNameSuffix) != 0) {
        return -1;
    }
    std::int64_t n = 0;
    for (std::size_t i = prefix; i < name.size() - suffix; ++i) {
        if (name[i] < '0' || name[i] > '9' || n > NextUnusedNumber) {
            return -1;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n < NextUnusedNumber ? static_cast<std::int32_t>(n) : -1;
}

// Anything at the name: looked up through the work directory the run holds; in a directory of
// temporary files that is not one (as tests set up), by the path.
bool TempNameIsTaken(const std::string& path) {
    const std::string workName = platform::WorkFileNameOf(path);
    return workName.empty() ? platform::NameIsTaken(path) : platform::WorkFileIsPresent(workName);
}

}  // namespace

bool InitTempDir() {
    // The work files live in a directory of their own that no other user can enter, whatever the
    // permissions of the system's temporary directory, reached through the handle the run holds:
    // nobody can replace a file between the moment it is verified and the moment it is used.
    Run.TempDir = platform::CreateWorkDirectory(platform::TemporaryDirectory());
    return !Run.TempDir.empty();
}

std::string TempFileName() {
    return Run.TempDir + TempNameOf(LowestFreeNumber());
}

bool CreateTempFile(FileHandle& file) {
    for (int failures = 0; failures < MaxCreateFailures;) {
        const std::int32_t n = LowestFreeNumber();
        if (CreateExclusively(Run.TempDir + TempNameOf(n), file)) {
            TakeNumber(n);
            return true;
        }
        // A file the run no longer counted, such as one whose removal failed, keeps its number.
        if (TempNameIsTaken(Run.TempDir + TempNameOf(n))) {
            TakeNumber(n);
        } else {
            ++failures;
        }
    }
    return false;
}

void ReturnTempFileName(const std::string& path) {
    CountInTempDir();
    if (path.compare(0, Run.TempDir.size(), Run.TempDir) != 0) {
        return;
    }
    const std::int32_t n = NumberOfTempName(path.substr(Run.TempDir.size()));
    if (n >= 0) {
        ReturnedNumbers.insert(n);
    }
}
