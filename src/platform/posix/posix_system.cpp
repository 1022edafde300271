// The process's surroundings: temporary directory, own path, environment, time zone, registry,
// the reasons of failures.
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace platform {

// Unset and empty TMPDIR both give /tmp. The result ends in exactly one added separator or the one
// already there, so /var/tmp becomes /var/tmp/.
std::string TemporaryDirectory() {
    std::string directory = EnvironmentValue("TMPDIR");
    if (directory.empty()) {
        directory = "/tmp";
    }
    if (directory.back() != PathSeparator) {
        directory += PathSeparator;
    }
    return directory;
}

std::string OwnExecutablePath() {
#if defined(__APPLE__)
    char path[PATH_MAX];
    std::uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0) {
        return std::string();
    }
    return path;
#else
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long target without an error, so a result that fills the buffer counts as a
    // failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return std::string();
    }
    // readlink writes no terminating null; the length marks the end.
    return std::string(path, static_cast<std::size_t>(length));
#endif
}

bool ReadWholeCommandLine(std::string& line) {
    line.clear();
    return false;
}

// Reads errno, so call it before anything else can overwrite the failed call's value.
std::string LastFailureReason() {
    return std::strerror(errno);
}

std::string EnvironmentValue(const char* name) {
    const char* value = getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Seconds east of UTC at this moment, daylight saving included: two hours ahead gives 7200. A
// failed conversion gives 0, like UTC itself.
std::int64_t CurrentUtcOffsetSeconds() {
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}

// Finds no value for any key, and leaves the buffer untouched.
bool QueryRegistryString(const std::string&, const std::string&, char*, std::uint32_t,
                         std::uint32_t& length) {
    length = 0;
    return false;
}

}  // namespace platform
