// Running single version steps in process: a private temporary directory, the five streams in a
// buffered patch, and the file the step decodes. After every test the temporary directory must be
// empty again.
#pragma once

#include <algorithm>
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
    std::string OldBytes;
    bool OldPresent = true;
    VersionRecord Record;
    std::vector<std::uint8_t> Streams[DeltaStreamCount];
    std::int32_t ExpectedSize = 0;
    ExclusionWindow Window;
    bool VerifySource = false;
    bool TolerateMissingSource = true;
    // The buffered patch held in memory, as a loading holds a small decompressed body, in place
    // of its file.
    bool HoldBody = false;
};

struct StepResult {
    bool Produced = false;
    std::string Output;
    std::string OutputPath;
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
        if (input.OldPresent) {
            WriteFileBytes(sourcePath, input.OldBytes);
        }
        std::string body = "other";
        dataOffset = static_cast<std::int64_t>(body.size());
        for (int i = 0; i < DeltaStreamCount; ++i) {
            input.Record.StreamLengths[i] = static_cast<std::int32_t>(input.Streams[i].size());
            body.append(input.Streams[i].begin(), input.Streams[i].end());
        }
        body += "trailer";
        if (input.HoldBody) {
            ASSERT_TRUE(CreateTempFile(BufferedPatch));
            BufferedPatchOpen = true;
            const auto size = static_cast<std::int64_t>(body.size());
            auto* held = static_cast<std::uint8_t*>(platform::ReserveLargeMemory(size));
            ASSERT_NE(held, nullptr);
            std::copy(body.begin(), body.end(), held);
            HoldPatchBody(held, size);
            ResetPatchReader();
            return;
        }
        const std::string bufferedPath = TempFileName();
        WriteFileBytes(bufferedPath, body);
        ASSERT_TRUE(OpenForReading(bufferedPath, BufferedPatch));
        BufferedPatchOpen = true;
        ResetPatchReader();
    }

    // The step itself; a successful step's output is read and deleted, as its caller would.
    StepResult RunPrepared(const StepInput& input) {
        StepResult result;
        result.OutputPath = "unchanged";
        result.Produced =
            ApplyVersionStep(input.Record, dataOffset, sourcePath, input.Window, input.ExpectedSize,
                             input.TolerateMissingSource, input.VerifySource, result.OutputPath);
        if (result.Produced) {
            result.Output = ReadFileBytes(result.OutputPath);
            // Closed first, as the caller closes it: Windows deletes no file that is open.
            CloseFile(StepOutputFile);
            ForgetStepOutput(result.OutputPath);
            TryDeleteFile(result.OutputPath);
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
        ASSERT_TRUE(result.Produced);
        ASSERT_EQ(result.Output.size(), expected.size());
        EXPECT_TRUE(result.Output == expected);
    }

    ScratchDirectory scratch;
    std::string tempDir;
    std::string sourcePath;
    std::int64_t dataOffset = 0;
};
