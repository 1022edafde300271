// The part of the work directory's removal that a signal handler may run.
#pragma once

namespace platform {

// Removes the files of the work directory and the directory itself with system calls only.
void RemoveWorkDirectoryOnSignal();

}  // namespace platform
