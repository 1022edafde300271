// Key presses: the any-key pause after the info text and the yes/no questions.
#pragma once

#include <cstdint>

#include "console/messages.h"

inline constexpr std::uint32_t KeyWaitTimeout = 10000;  // milliseconds

// The clock of the timed wait; tests put a fast one in its place.
extern std::uint32_t (*KeyWaitTick)();

// The character of the next key press after everything typed ahead is thrown away; 0 when a timed
// wait ran out.
char WaitForKey(bool timed);
void PressAnyKey();
// True only for a lowercase "y".
bool AskYesNo(MessageId question);
