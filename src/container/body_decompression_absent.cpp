// Body decompression in a build without zstd: there is none, and compressed containers are refused
// before any of it is needed.
#include "container/body_decompression.h"

const bool BodyDecompressionBuilt = false;

void StartBodyDecompression(const IntegrityRecord&, std::uint8_t*) {}

void DecompressBodyPiece(const char*, std::int64_t, FileHandle&) {}

void FinishBodyDecompression() {}
