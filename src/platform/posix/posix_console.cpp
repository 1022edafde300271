// The two output routes: standard error for the console, standard output for the rest.
#include <errno.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

// Everything in as many write(2) calls as it takes; nothing is buffered in the process, so the two
// routes reach a shared terminal in the order they were written. Failures are not reported.
void WriteAll(int descriptor, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t put = write(descriptor, text, length);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        text += put;
        length -= static_cast<std::size_t>(put);
    }
}

}  // namespace

void WriteToConsoleRoute(const char* text, std::size_t length) {
    WriteAll(STDERR_FILENO, text, length);
}

void WriteToOutputRoute(const char* text, std::size_t length) {
    WriteAll(STDOUT_FILENO, text, length);
}

bool OutputIsConsole() {
    return isatty(STDOUT_FILENO) == 1;
}

bool ConsoleRouteIsConsole() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace platform
