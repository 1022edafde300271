// Key presses from standard input: single keys from a terminal in raw mode, bytes from anything
// else.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_terminal.h"

namespace platform {
namespace {

constexpr unsigned char EscapeByte = 27;
// The longest gap between the bytes of one escape sequence; an Escape key alone has nothing after
// it for this long.
constexpr int EscapeSequenceGapMs = 50;

// The terminal's own settings while single-key mode is in force. Written before the flag is set, so
// a signal handler that sees the flag finds them complete.
termios SavedTerminalSettings;
volatile sig_atomic_t SingleKeyModeActive = 0;
bool RestoreAtExitRegistered = false;

void RestoreTerminalAtExit() {
    RestoreTerminal();
}

// No echo, no line editing, and Enter gives its carriage return as on a Windows console; Ctrl-C
// still raises SIGINT. Entered at the first key wait and kept until the process ends.
void EnterSingleKeyMode() {
    if (SingleKeyModeActive || !isatty(STDIN_FILENO) ||
        tcgetattr(STDIN_FILENO, &SavedTerminalSettings) != 0) {
        return;
    }
    termios raw = SavedTerminalSettings;
    raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!RestoreAtExitRegistered) {
        RestoreAtExitRegistered = true;
        atexit(RestoreTerminalAtExit);
    }
    SingleKeyModeActive = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// Waits up to timeoutMs (no limit when negative) for a byte and reads it. An interrupted wait ends
// early without a byte; the key wait's loop simply asks again.
bool ReadByteWithin(int timeoutMs, unsigned char& byte) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, timeoutMs) <= 0) {
        return false;
    }
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
        return true;
    }
    // End of input or a hung-up terminal: no key can come, and polling again would return at once.
    poll(nullptr, 0, timeoutMs);
    return false;
}

// Consumes the rest of a sequence that began with Escape: CSI (ESC [ ... final byte), SS3 (ESC O
// and one byte) or Alt with a key (ESC and that key). Only the Escape key alone answers.
char ReadAfterEscape() {
    unsigned char next;
    if (!ReadByteWithin(EscapeSequenceGapMs, next)) {
        return static_cast<char>(EscapeByte);
    }
    if (next == '[') {
        bool first = true;
        while (ReadByteWithin(EscapeSequenceGapMs, next)) {
            // The Linux console's function keys are ESC [ [ and a letter.
            const bool linuxConsolePrefix = first && next == '[';
            first = false;
            if (!linuxConsolePrefix && next >= 0x40 && next <= 0x7E) {
                break;
            }
        }
    } else if (next == 'O') {
        ReadByteWithin(EscapeSequenceGapMs, next);
    }
    return 0;
}

}  // namespace

void RestoreTerminal() {
    if (SingleKeyModeActive) {
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminalSettings);
        SingleKeyModeActive = 0;
    }
}

bool InputIsConsole() {
    return isatty(STDIN_FILENO) == 1;
}

void DiscardPendingKeys() {
    if (!InputIsConsole()) {
        return;
    }
    EnterSingleKeyMode();
    tcflush(STDIN_FILENO, TCIFLUSH);
}

char ReadKeyPress(int timeoutMs) {
    EnterSingleKeyMode();
    unsigned char byte;
    if (!ReadByteWithin(timeoutMs, byte)) {
        return 0;
    }
    if (byte == EscapeByte) {
        return ReadAfterEscape();
    }
    return static_cast<char>(byte);
}

int ReadInputByte() {
    unsigned char byte;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

std::uint32_t TickMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
}

}  // namespace platform
