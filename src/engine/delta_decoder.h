// Decoding one delta: one old version of a file into the next version, through the five streams
// extracted from the buffered patch.
#pragma once

#include <cstdint>
#include <string>

#include "container/container_format.h"

// Writes the version that follows `record` into a new temporary file, whose path goes to
// outputTempPath as soon as it exists. False when the source cannot be opened (with
// tolerateMissingSource) or, with verifySource, does not match the record's size and checksum;
// every other failure ends the run. On true the output is closed and belongs to the caller.
bool ApplyVersionStep(const VersionRecord& record, std::int64_t dataOffset,
                      const std::string& sourcePath, const ExclusionWindow& window,
                      std::int32_t expectedOutputSize, bool tolerateMissingSource,
                      bool verifySource, std::string& outputTempPath);
