// The two output routes: the console on the standard error handle, and standard output.
#include <windows.h>

#include "platform/platform.h"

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
