// The parts of the work directory that the signal handlers and the tree operations share.
#pragma once

namespace platform {

// Removes the files of the work directory and the directory itself with system calls only.
void RemoveWorkDirectoryOnSignal();
// The descriptor of the work directory the run holds; -1 before it is made.
int WorkDirectoryDescriptor();

}  // namespace platform
