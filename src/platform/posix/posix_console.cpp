// The two output routes: standard error for the console, standard output for the rest.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_terminal.h"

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

// A stop must end the process even when nobody reads its output: a pipe whose reader has
// stopped reading (a pager left on its first page) gets nothing rather than a write that waits.
// A pipe with room takes a text this short in one piece.
void WriteUnlessFull(int descriptor, const char* text, std::size_t length) {
    pollfd room = {descriptor, POLLOUT, 0};
    if (poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) {
        WriteAll(descriptor, text, length);
    }
}

// Whether the output route's last byte left a line open, for the stop to end it.
volatile sig_atomic_t OutputLineOpen = 0;

// The stop notice in two buffers: a new one is written into the buffer the handler is not
// reading, then made current in one store, so that a stop never sees half of it.
char StopNotices[2][StopNoticeCapacity];
std::size_t StopNoticeLengths[2];
volatile sig_atomic_t CurrentStopNotice = 0;

}  // namespace

void WriteToConsoleRoute(const char* text, std::size_t length) {
    WriteAll(STDERR_FILENO, text, length);
}

void WriteToOutputRoute(const char* text, std::size_t length) {
    WriteAll(STDOUT_FILENO, text, length);
    if (length > 0) {
        OutputLineOpen = text[length - 1] != '\n';
    }
}

void SetStopNotice(const std::string& line) {
    const int next = 1 - CurrentStopNotice;
    StopNoticeLengths[next] = std::min(line.size(), StopNoticeCapacity);
    std::memcpy(StopNotices[next], line.data(), StopNoticeLengths[next]);
    CurrentStopNotice = next;
}

void WriteStopNotice() {
    if (OutputLineOpen) {
        WriteUnlessFull(STDOUT_FILENO, "\n", 1);
    }
    const int current = CurrentStopNotice;
    WriteUnlessFull(STDERR_FILENO, StopNotices[current], StopNoticeLengths[current]);
}

bool OutputIsConsole() {
    return isatty(STDOUT_FILENO) == 1;
}

bool ConsoleRouteIsConsole() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace platform
