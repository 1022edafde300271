// The process-wide work files and the clean-up that closes them and deletes the temporary ones at
// every end of the run.
#pragma once

#include <cstdint>
#include <string>

#include "filesupport/file_handle.h"

extern FileHandle OldFile;
// OldFile mapped for reading, when the decoder reads it so; unmapped when OldFile closes.
extern platform::MappedFile OldFileMapping;
extern FileHandle OutputFile;
extern FileHandle BufferedPatch;
// The buffered patch's bytes held in memory in place of its file, which then stays empty and open
// for writing; nullptr while they are in the file. A small decompressed body is held so, which
// saves writing it and reading it back.
extern const std::uint8_t* HeldPatchBody;
extern std::int64_t HeldPatchBodySize;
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

// Takes the memory of size bytes, which came from platform::ReserveLargeMemory, as the held body.
void HoldPatchBody(const std::uint8_t* bytes, std::int64_t size);
// The size of the buffered patch, held or in its file.
std::int64_t BufferedPatchSize();
// Writes the held body into the buffered patch's file, reopens that for reading and gives the
// memory back, for a part of the run that needs the memory more; false when the file cannot be
// written or reopened. Nothing to do when no body is held.
bool MoveHeldPatchBodyToFile();

// Closes the files of a version step; the step's output stays on disk.
void CleanUpStep();
// CleanUpStep, deletes the remembered step outputs, closes and deletes the buffered patch, removes
// the partial files of installations not yet in place, and removes the work directory.
// Safe to run any time, and more than once.
void CleanUp();
// Closes the work files and forgets them and the step outputs, deleting nothing: as at the start of
// the process.
void ForgetWorkFiles();
