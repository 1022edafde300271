// The one run state of the process.
#include "driver/run_state.h"

RunState Run;
char InfoBuffer[InfoBufferSize];
