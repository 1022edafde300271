// The whole run between the command line and the final clean-up.
#pragma once

// Returns only after a successful run; every failure ends the process.
void RunPatch();
// Every process-wide value of a run, of every layer, as at the start of the process: what runs
// several runs in one process starts each with this.
void ResetRun();
