// The process-wide work files and the clean-up that closes them and deletes the temporary ones at
// every end of the run.
#pragma once

#include <string>

#include "filesupport/file_handle.h"

extern FileHandle OldFile;
// OldFile mapped for reading, when the decoder reads it so; unmapped when OldFile closes.
extern platform::MappedFile OldFileMapping;
extern FileHandle OutputFile;
extern FileHandle BufferedPatch;
extern FileHandle PatchFile;
// The output of the last version step, still open for reading and writing: its verification and
// its installation read it through this handle.
extern FileHandle StepOutputFile;

extern bool OldFileOpen;
extern bool OutputFileOpen;
extern bool BufferedPatchOpen;

// Step outputs that entry processing still owns: a fatal end deletes them, so that no file of
// ours is left in the temporary directory.
void RememberStepOutput(const std::string& path);
void ForgetStepOutput(const std::string& path);

// Makes the step's OutputFile the StepOutputFile, open; a previous one is closed.
void HandOverStepOutput();

// Closes the files of a version step; the step's output stays on disk.
void CleanUpStep();
// CleanUpStep, deletes the remembered step outputs, closes and deletes the buffered patch, removes
// the partial files of installations not yet in place, and removes the work directory.
// Safe to run any time, and more than once.
void CleanUp();
// Closes the work files and forgets them and the step outputs, deleting nothing: as at the start of
// the process.
void ForgetWorkFiles();
