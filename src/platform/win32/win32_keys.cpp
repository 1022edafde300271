// Key presses from the console's input events one record at a time, and bytes from standard input
// that is no console.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_console_mode.h"

namespace platform {
namespace {

// The console's input mode while keys are read: no line input, no echo, Ctrl-C still a signal.
// Written before the flag is set, so that the control handler that sees the flag finds it.
DWORD SavedConsoleMode = 0;
volatile LONG SingleKeyModeActive = 0;

HANDLE InputHandle() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

void EnterSingleKeyMode() {
    DWORD mode;
    if (SingleKeyModeActive || !GetConsoleMode(InputHandle(), &mode)) {
        return;
    }
    SavedConsoleMode = mode;
    SingleKeyModeActive = 1;
    SetConsoleMode(InputHandle(),
                   (mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
}

// A record answers when it is a key going down with a character.
bool AnswersWait(const INPUT_RECORD& record) {
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.uChar.AsciiChar != 0;
}

// The next record, when one is waiting.
bool TakePendingRecord(INPUT_RECORD& record) {
    DWORD count = 0;
    if (!PeekConsoleInputA(InputHandle(), &record, 1, &count) || count == 0) {
        return false;
    }
    return ReadConsoleInputA(InputHandle(), &record, 1, &count) && count == 1;
}

}  // namespace

void RestoreConsoleMode() {
    if (SingleKeyModeActive) {
        SetConsoleMode(InputHandle(), SavedConsoleMode);
        SingleKeyModeActive = 0;
    }
}

bool InputIsConsole() {
    DWORD mode;
    return GetConsoleMode(InputHandle(), &mode) != 0;
}

void DiscardPendingKeys() {
    if (!InputIsConsole()) {
        return;
    }
    EnterSingleKeyMode();
    INPUT_RECORD record;
    while (TakePendingRecord(record)) {
    }
}

char ReadKeyPress(int timeoutMs) {
    EnterSingleKeyMode();
    const DWORD start = GetTickCount();
    for (;;) {
        INPUT_RECORD record;
        while (TakePendingRecord(record)) {
            if (AnswersWait(record)) {
                return record.Event.KeyEvent.uChar.AsciiChar;
            }
        }
        // The handle is signalled while records wait; between them the wait sleeps.
        DWORD left = INFINITE;
        if (timeoutMs >= 0) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= static_cast<DWORD>(timeoutMs)) {
                return 0;
            }
            left = static_cast<DWORD>(timeoutMs) - elapsed;
        }
        if (WaitForSingleObject(InputHandle(), left) != WAIT_OBJECT_0) {
            return 0;
        }
    }
}

int ReadInputByte() {
    unsigned char byte;
    DWORD got = 0;
    return ReadFile(InputHandle(), &byte, 1, &got, nullptr) && got == 1 ? byte : -1;
}

std::uint32_t TickMilliseconds() {
    return GetTickCount();
}

}  // namespace platform
