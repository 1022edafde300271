// The work files of the run and the clean-up that runs at every end, normal or fatal.
#include "filesupport/work_files.h"

#include "filesupport/file_operations.h"

// Holds the run's open work files as process-wide state and takes them down at the end.
// HandOverStepOutput passes a step's output from OutputFile to StepOutputFile, while a path given
// to RememberStepOutput stays listed until it is forgotten or CleanUp deletes its file. The
// buffered patch counts as held in memory while HeldPatchBody is not null, and as in its file
// otherwise.
FileHandle OldFile;
platform::MappedFile OldFileMapping;
FileHandle OutputFile;
FileHandle BufferedPatch;
const std::uint8_t* HeldPatchBody = nullptr;
std::int64_t HeldPatchBodySize = 0;
FileHandle PatchFile;
FileHandle StepOutputFile;

bool OldFileOpen = false;
bool OutputFileOpen = false;
bool BufferedPatchOpen = false;

namespace {

// A chain holds at most its input and its output at once; room for a few more costs nothing.
constexpr int MaxStepOutputs = 4;
std::string StepOutputs[MaxStepOutputs];

void ReleaseHeldPatchBody() {
    platform::ReleaseLargeMemory(const_cast<std::uint8_t*>(HeldPatchBody), HeldPatchBodySize);
    HeldPatchBody = nullptr;
    HeldPatchBodySize = 0;
}

}  // namespace

void HoldPatchBody(const std::uint8_t* bytes, std::int64_t size) {
    // The body held before is released first, so bytes must not point to that same memory.
    ReleaseHeldPatchBody();
    HeldPatchBody = bytes;
    HeldPatchBodySize = size;
}

std::int64_t BufferedPatchSize() {
    return HeldPatchBody != nullptr ? HeldPatchBodySize : FileSizeOf(BufferedPatch);
}

bool MoveHeldPatchBodyToFile() {
    if (HeldPatchBody == nullptr) {
        return true;
    }
    // After a failed write the body is still held, and BufferedPatchSize goes on answering from
    // memory.
    if (!WriteBlock(BufferedPatch, HeldPatchBody, HeldPatchBodySize)) {
        return false;
    }
    ReleaseHeldPatchBody();
    const std::string path = BufferedPatch.Name;
    return OpenForReading(path, BufferedPatch);
}

void RememberStepOutput(const std::string& path) {
    for (std::string& slot : StepOutputs) {
        if (slot.empty()) {
            slot = path;
            return;
        }
    }
}

void ForgetStepOutput(const std::string& path) {
    for (std::string& slot : StepOutputs) {
        if (slot == path) {
            slot.clear();
            return;
        }
    }
}

void HandOverStepOutput() {
    // The assignment below overwrites the previous handle, which could not be closed afterwards.
    CloseFile(StepOutputFile);
    StepOutputFile = OutputFile;
    // StepOutputFile now owns the native handle. With both flags cleared, CleanUpStep leaves it
    // open.
    OutputFile.IsOpen = false;
    OutputFileOpen = false;
}

void CleanUpStep() {
    platform::UnmapFile(OldFileMapping);
    if (OldFileOpen) {
        CloseFile(OldFile);
    }
    if (OutputFileOpen) {
        CloseFile(OutputFile);
    }
    OldFileOpen = false;
    OutputFileOpen = false;
}

void CleanUp() {
    CleanUpStep();
    CloseFile(StepOutputFile);
    for (std::string& slot : StepOutputs) {
        if (!slot.empty()) {
            TryDeleteFile(slot);
            slot.clear();
        }
    }
    if (BufferedPatchOpen) {
        CloseFile(BufferedPatch);
        TryDeleteFile(BufferedPatch.Name);
    }
    BufferedPatchOpen = false;
    ReleaseHeldPatchBody();
    platform::RemovePartialFiles();
    // Comes after the deletions above, since TryDeleteFile reaches work files through the
    // directory the run holds.
    platform::RemoveWorkDirectory();
}

void ForgetWorkFiles() {
    platform::UnmapFile(OldFileMapping);
    for (FileHandle* file : {&OldFile, &OutputFile, &BufferedPatch, &PatchFile, &StepOutputFile}) {
        // Closing must precede the reset, which clears IsOpen and would turn a later CloseFile
        // into a no-op.
        CloseFile(*file);
        *file = FileHandle{};
    }
    for (std::string& slot : StepOutputs) {
        slot.clear();
    }
    OldFileOpen = false;
    OutputFileOpen = false;
    BufferedPatchOpen = false;
    ReleaseHeldPatchBody();
}
