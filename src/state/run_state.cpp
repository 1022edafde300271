// The one run state of the process.
#include "state/run_state.h"

#include <algorithm>
#include <iterator>

RunState Run;
char InfoBuffer[InfoBufferSize];

void ResetRunState() {
    Run = RunState{};
    std::fill(std::begin(InfoBuffer), std::end(InfoBuffer), '\0');
}
