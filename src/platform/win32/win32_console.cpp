// The two output routes: the console on the standard error handle, and standard output.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_stop_guard.h"

namespace platform {
namespace {

// Everything in as many WriteFile calls as it takes. Failures are not reported.
void WriteAllToFile(HANDLE handle, const char* text, std::size_t length) {
    while (length > 0) {
        DWORD put = 0;
        if (!WriteFile(handle, text, static_cast<DWORD>(length), &put, nullptr) || put == 0) {
            return;
        }
        text += put;
        length -= put;
    }
}

// Whether the output route's last byte left a line open, for the stop to end it.
volatile LONG OutputLineOpen = 0;

// The stop notice; changed and read only under the stop guard.
char StopNotice[StopNoticeCapacity];
std::size_t StopNoticeLength = 0;

}  // namespace

void WriteToConsoleRoute(const char* text, std::size_t length) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        while (length > 0) {
            DWORD put = 0;
            if (!WriteConsoleA(handle, text, static_cast<DWORD>(length), &put, nullptr) ||
                put == 0) {
                return;
            }
            text += put;
            length -= put;
        }
        return;
    }
    // Standard error redirected to a file or a pipe is no console: the same bytes go there
    // instead of being lost.
    WriteAllToFile(handle, text, length);
}

void WriteToOutputRoute(const char* text, std::size_t length) {
    WriteAllToFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length);
    if (length > 0) {
        OutputLineOpen = text[length - 1] != '\n';
    }
}

void SetStopNotice(const std::string& line) {
    EnterCriticalSection(&StopGuard());
    StopNoticeLength = std::min(line.size(), StopNoticeCapacity);
    std::memcpy(StopNotice, line.data(), StopNoticeLength);
    LeaveCriticalSection(&StopGuard());
}

void WriteStopNotice() {
    if (OutputLineOpen) {
        const char* lineBreak = LineBreak();
        WriteAllToFile(GetStdHandle(STD_OUTPUT_HANDLE), lineBreak, std::strlen(lineBreak));
    }
    WriteToConsoleRoute(StopNotice, StopNoticeLength);
}

bool OutputIsConsole() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool ConsoleRouteIsConsole() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace platform
