// Decoding one delta: one old version of a file into the next version, through the five streams
// read where they lie in the buffered patch.
#pragma once

#include <cstdint>
#include <string>

#include "container/container_format.h"
#include "engine/install_place.h"
#include "filesupport/file_handle.h"

// The place whose partial file the next step writes its output into, in place of a temporary file:
// set by entry processing for the last step of a chain in the apply pass, so that the new file is
// decoded where it is installed instead of being copied there. Null: a temporary output.
extern const InstallPlace* StepOutputPlace;
// Set with StepOutputPlace by a check pass that keeps its results beside their targets: the output
// goes into a kept partial file where one can be made there (CreateKeptPartial), into a temporary
// file otherwise. StepOutputBesideTarget then says which it was.
extern bool StepOutputKeptBesidePlace;
extern bool StepOutputBesideTarget;
// Set by entry processing for the last step of a chain in a check pass that keeps its results:
// the output will be installed by the apply pass, so the disk starts writing it while it is
// decoded and its flush before the installation finds little left to do.
extern bool StepOutputIsKept;

// Writes the version that follows `record` into a new temporary file, whose path goes to
// outputTempPath as soon as it exists. False when the source cannot be opened (with
// tolerateMissingSource) or, with verifySource, does not match the record's size and checksum;
// every other failure ends the run. On true the output belongs to the caller and is still open, as
// StepOutputFile, so that it can be verified and installed without being opened by name again. The
// output never grows past expectedOutputSize: an operation that would take it further ends the run
// as a corrupted patch before it writes anything. A source that fits the decoder's cache is read
// once for its checksum and its decoding.
bool ApplyVersionStep(const VersionRecord& record, std::int64_t dataOffset, const TreeFile& source,
                      const ExclusionWindow& window, std::int32_t expectedOutputSize,
                      bool tolerateMissingSource, bool verifySource, std::string& outputTempPath);

// The checksum of the last step's output, the current entry's new window left out, taken as the
// output was written: the result's verification without reading it back.
std::uint32_t StepOutputChecksum();
