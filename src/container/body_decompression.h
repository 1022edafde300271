// Decompressing a container body stored as one zstd frame while it is copied into the buffered
// patch, so that everything after the copy reads the buffered patch as an uncompressed body. A
// build without zstd has the same operations and decompresses nothing.
#pragma once

#include <cstdint>

#include "container/integrity_record.h"
#include "filesupport/file_handle.h"

// False in a build without zstd: it refuses compressed containers as the format always did.
extern const bool BodyDecompressionBuilt;

// Starts a frame whose window may be at most 2^record.WindowLog bytes and whose content must be
// exactly record.BodyLength bytes. Memory: the decompressor's window, reserved by the frame's
// header, until FinishBodyDecompression. With held, the content goes to the record.BodyLength
// bytes there in place of a file, and the decompressor needs no window of its own.
void StartBodyDecompression(const IntegrityRecord& record, std::uint8_t* held = nullptr);
// Decompresses the next stored bytes of the frame and writes what they give to the file, or puts
// them into the held bytes. A decoding error, a frame that would give more than the record's
// length or bytes after the frame's end end the run with message 0 before a byte past that length
// is written; a failed write with message 7.
void DecompressBodyPiece(const char* stored, std::int64_t count, FileHandle& file);
// Ends the run with message 0 unless the frame is complete and gave exactly the record's length;
// then gives back the decompressor and its window.
void FinishBodyDecompression();
