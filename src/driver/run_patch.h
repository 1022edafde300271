// The whole run between the command line and the final clean-up.
#pragma once

// Returns only after a successful run; every failure ends the process.
void RunPatch();
