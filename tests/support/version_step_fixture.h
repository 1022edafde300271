// Running single version steps in process: a private temporary directory, the five streams in a
// buffered patch, and the file the step decodes. After every test the temporary directory must be
// empty again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/patch_reading.h"
#include "driver/run_patch.h"
#include "engine/delta_decoder.h"
#include "filesupport/file_operations.h"
#include "filesupport/temp_files.h"
#include "filesupport/work_files.h"
#include "maker/delta_stream_writer.h"
#include "platform/platform.h"
#include "state/run_state.h"
#include "support/test_support.h"

// What a step needs: the old version, the record, the streams and the size the record's range uses.
struct StepInput {
    std::string oldBytes;
    bool oldPresent = true;
    VersionRecord record;
    std::vector<std::uint8_t> streams[DeltaStreamCount];
    std::int32_t expectedSize = 0;
    ExclusionWindow window;
    bool verifySource = false;
    bool tolerateMissingSource = true;
};

struct StepResult {
    bool produced = false;
    std::string output;
    std::string outputPath;
};

inline std::vector<std::uint8_t> AsVector(const std::string& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

class VersionStepTest : public testing::Test {
  protected:
    void SetUp() override {
        tempDir = scratch / "tmp";
        MakeDirectories(tempDir);
        sourcePath = scratch / "old.bin";
        ResetRun();
        ::Run.TempDir = tempDir + platform::PathSeparator;
        ::Run.SourcePath = "the old file";
    }

    void TearDown() override {
        CleanUp();
        EXPECT_EQ(ListTree(tempDir), std::vector<std::string>{})
            << "left in the temporary directory";
    }

    // Writes the old version and a buffered patch (the first temporary file, as in a run) whose
    // streams follow a few bytes of something else and are followed by more.
    void Prepare(StepInput& input) {
        CleanUp();
        if (input.oldPresent) {
            WriteFileBytes(sourcePath, input.oldBytes);
        }
        std::string body = "other";
        dataOffset = static_cast<std::int64_t>(body.size());
        for (int i = 0; i < DeltaStreamCount; ++i) {
            input.record.StreamLengths[i] = static_cast<std::int32_t>(input.streams[i].size());
            body.append(input.streams[i].begin(), input.streams[i].end());
        }
        body += "trailer";
        const std::string bufferedPath = TempFileName();
        WriteFileBytes(bufferedPath, body);
        ASSERT_TRUE(OpenForReading(bufferedPath, BufferedPatch));
        BufferedPatchOpen = true;
        ResetPatchReader();
    }

    // The step itself; a successful step's output is read and deleted, as its caller would.
    StepResult RunPrepared(const StepInput& input) {
        StepResult result;
        result.outputPath = "unchanged";
        result.produced =
            ApplyVersionStep(input.record, dataOffset, sourcePath, input.window, input.expectedSize,
                             input.tolerateMissingSource, input.verifySource, result.outputPath);
        if (result.produced) {
            result.output = ReadFileBytes(result.outputPath);
            // Closed first, as the caller closes it: Windows deletes no file that is open.
            CloseFile(StepOutputFile);
            ForgetStepOutput(result.outputPath);
            TryDeleteFile(result.outputPath);
        }
        return result;
    }

    StepResult Decode(StepInput& input) {
        Prepare(input);
        return RunPrepared(input);
    }

    // A step that produces these bytes, compared whole: a large output is not printed.
    void ExpectDecodesTo(StepInput& input, const std::string& expected) {
        const StepResult result = Decode(input);
        ASSERT_TRUE(result.produced);
        ASSERT_EQ(result.output.size(), expected.size());
        EXPECT_TRUE(result.output == expected);
    }

    ScratchDirectory scratch;
    std::string tempDir;
    std::string sourcePath;
    std::int64_t dataOffset = 0;
};
