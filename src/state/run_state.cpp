// The one run state of the process.
#include "state/run_state.h"

RunState Run;
char InfoBuffer[InfoBufferSize];
