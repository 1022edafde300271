// Fuzz target: one delta step. A version record, its five streams and a small source are taken
// from the input (see delta_step_input.h) and decoded with ApplyVersionStep, the streams read from
// a buffered patch as in a run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/container_format.h"
#include "container/patch_reading.h"
#include "delta_step_input.h"
#include "engine/delta_decoder.h"
#include "filesupport/file_operations.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "fuzz_run.h"
#include "state/run_state.h"

namespace {

struct DeltaStep {
    bool StartsChain = false;
    bool SourcePresent = true;
    std::string Source;
    std::int32_t ExpectedOutputSize = 0;
    ExclusionWindow Window;
    VersionRecord Record;
    std::string Streams;
};

DeltaStep Step;

std::int32_t Below2To31(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(LoadU32(bytes) & 0x7FFFFFFFu);
}

// The input as a step; false when it is too short to hold the fixed fields.
bool DecodeStep(const std::uint8_t* data, std::size_t size, DeltaStep& step) {
    if (size < DeltaStepHeaderSize) {
        return false;
    }
    step.StartsChain = (data[0] & DeltaStepStartsChain) != 0;
    step.SourcePresent = (data[0] & DeltaStepNoSource) == 0;
    step.ExpectedOutputSize = Below2To31(data + 3);
    step.Window.windowOffset = Below2To31(data + 7);
    step.Window.windowLength = Below2To31(data + 11);
    const std::uint8_t* record = data + 15;
    step.Record.SourceChecksum = LoadU32(record);
    step.Record.SourceSize = Below2To31(record + 4);
    step.Record.TailReload = LoadU16(record + 28);
    step.Record.DeltaFlags = record[30];
    step.Record.ChunkSize = record[31];

    std::size_t at = DeltaStepHeaderSize;
    const std::size_t sourceLength = std::min<std::size_t>(LoadU16(data + 1), size - at);
    step.Source.assign(reinterpret_cast<const char*>(data + at), sourceLength);
    at += sourceLength;
    const std::size_t streamsStart = at;
    for (int i = 0; i < DeltaStreamCount; ++i) {
        const std::size_t length = std::min<std::size_t>(
            static_cast<std::size_t>(Below2To31(record + 8 + 4 * i)), size - at);
        step.Record.StreamLengths[i] = static_cast<std::int32_t>(length);
        at += length;
    }
    step.Streams.assign(reinterpret_cast<const char*>(data + streamsStart), at - streamsStart);
    return true;
}

void DecodeOneStep() {
    InitTempDir();
    Run.SourcePath = "the old file";
    const std::string sourcePath = Place.Tree + "/old.bin";
    TryDeleteFile(sourcePath);
    if (Step.SourcePresent) {
        WriteScratchFile(sourcePath, Step.Source);
    }
    // The streams alone make the buffered patch: the step's data offset is 0.
    CreateTempFile(BufferedPatch);
    BufferedPatchOpen = true;
    if (!WriteBlock(BufferedPatch, Step.Streams.data(),
                    static_cast<std::int64_t>(Step.Streams.size())) ||
        !OpenForReading(BufferedPatch.Name, BufferedPatch)) {
        ReportFinding("cannot write the buffered patch");
    }
    ResetPatchReader();
    std::string output;
    if (ApplyVersionStep(Step.Record, 0, sourcePath, Step.Window, Step.ExpectedOutputSize,
                         Step.StartsChain, Step.StartsChain, output)) {
        // A step never writes more than the version it must produce.
        if (FileSizeOf(StepOutputFile) > Step.ExpectedOutputSize) {
            ReportFinding("a step wrote more than its expected size");
        }
        // The output now belongs to the caller, which deletes it once used.
        ForgetStepOutput(output);
        TryDeleteFile(output);
    }
    CleanUp();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!DecodeStep(data, size, Step)) {
        return 0;
    }
    RunUntilEnd(DecodeOneStep);
    CheckAfterRun();
    return 0;
}
