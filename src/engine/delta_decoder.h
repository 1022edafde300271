// Decoding one delta: one old version of a file into the next version, through the five streams
// extracted from the buffered patch.
#pragma once

#include <cstdint>
#include <string>

#include "container/container_format.h"
#include "filesupport/file_handle.h"

// Writes the version that follows `record` into a new temporary file, whose path goes to
// outputTempPath as soon as it exists. False when the source cannot be opened (with
// tolerateMissingSource) or, with verifySource, does not match the record's size and checksum;
// every other failure ends the run. On true the output belongs to the caller and is still open, as
// StepOutputFile, so that it can be verified and installed without being opened by name again. The
// output never grows past expectedOutputSize: an operation that would take it further ends the run
// with message 0 before it writes anything.
bool ApplyVersionStep(const VersionRecord& record, std::int64_t dataOffset, const TreeFile& source,
                      const ExclusionWindow& window, std::int32_t expectedOutputSize,
                      bool tolerateMissingSource, bool verifySource, std::string& outputTempPath);
