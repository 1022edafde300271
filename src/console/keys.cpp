// Key presses: the any-key pause after the info text and the yes/no questions.
#include "console/keys.h"

#include <algorithm>
#include <string>

#include "platform/platform.h"

std::uint32_t (*KeyWaitTick)() = platform::TickMilliseconds;

namespace {

// The longest single wait of a timed key wait, so that it looks at its clock often enough.
constexpr std::uint32_t KeyPollSliceMs = 100;

// The question starts on the line where the search shows its progress: 81 backspaces reach the
// first column of any line, 71 spaces blank the progress text.
constexpr int QuestionBackspaces = 81;
constexpr int QuestionBlanks = 71;

// Standard input that is not a terminal answers with its next byte that is not part of a line
// break or a zero fill; 0 at the end of the input.
char NextKeyFromInputStream() {
    for (;;) {
        const int byte = platform::ReadInputByte();
        if (byte < 0) {
            return 0;
        }
        if (byte != '\r' && byte != '\n' && byte != 0) {
            return static_cast<char>(byte);
        }
    }
}

}  // namespace

char WaitForKey(bool timed) {
    // Without a terminal there is no keyboard to wait for: a timed pause ends at once and a
    // question takes its answer from the input's bytes.
    if (!platform::InputIsConsole()) {
        return timed ? 0 : NextKeyFromInputStream();
    }
    platform::DiscardPendingKeys();
    const std::uint32_t start = KeyWaitTick();
    int slice = timed ? static_cast<int>(KeyPollSliceMs) : -1;
    for (;;) {
        const char key = platform::ReadKeyPress(slice);
        if (key != 0) {
            return key;
        }
        if (timed) {
            // Unsigned, so that a counter wrapping at 2^32 during the wait changes nothing.
            const std::uint32_t elapsed = KeyWaitTick() - start;
            if (elapsed > KeyWaitTimeout) {
                return 0;
            }
            slice = static_cast<int>(std::min(KeyWaitTimeout + 1 - elapsed, KeyPollSliceMs));
        }
    }
}

void PressAnyKey() {
    WriteConsoleMessage(MessageId::PressAnyKey);
    WaitForKey(true);
    WriteConsoleLine(std::string("Ok.") + OutputLineBreak);
}

bool AskYesNo(MessageId question) {
    for (int i = 0; i < QuestionBackspaces; ++i) {
        WriteOutputText("\b");
    }
    for (int i = 0; i < QuestionBlanks; ++i) {
        WriteOutputText(" ");
    }
    WriteMessage(question);
    WriteMessage(MessageId::YesNoChoices);
    const char key = WaitForKey(false);
    // The key pressed is echoed whatever it is; a question that got no key shows only the break.
    WriteOutputLine(key == 0 ? std::string() : std::string(1, key));
    return key == 'y';
}
