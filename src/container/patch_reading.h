// The buffered patch body and its single read position, shared by every reader of the container.
#pragma once

#include <cstdint>
#include <string>

#include "filesupport/file_handle.h"

// The buffer every copy of patch data into a file goes through: the buffering of the body when the
// patch is loaded, then each extraction. The copies never overlap, so they share one.
inline constexpr std::int32_t PatchCopyPieceSize = 1 << 20;
extern char PatchCopyPiece[PatchCopyPieceSize];

// Reads exactly n bytes at the read position; any failure ends the run as a corrupted patch.
void ReadPatch(void* destination, std::int32_t n);
// A ShortString: one length byte, then that many bytes.
std::string ReadShortString();
// Like ReadPatch, for a field that must stay below 2^31: a larger value ends the run with message
// 0.
std::int32_t ReadPatchLength();
std::int64_t PatchReadPosition();
// Moving past the end is not a failure; the next read there is.
void SetPatchReadPosition(std::int64_t position);
// Copies the next n bytes of the patch body into a file the caller has just created, such as a
// temporary file made exclusively, and leaves it open for reading at its start. False when the
// file cannot be written.
bool ExtractIntoFile(std::int32_t n, FileHandle& file);
// Forgets what was read ahead, once the buffered patch has been reopened.
void ResetPatchReader();
