// Opening, validating and buffering the patch container, and showing its info text.
#pragma once

#include <cstdint>
#include <string>

#include "container/container_format.h"

extern PatchHeader LoadedHeader;
// Position in the buffered patch of the first entry's first byte.
extern std::int64_t EntriesStart;
// Position in the patch file of the first byte after the header.
extern std::int64_t BodyStart;

// LoadPatch, then the opening message, the info text and the key.
void OpenPatch();
// Opens, validates and buffers the container and reads everything before its entries, showing
// nothing; EntriesStart is known afterwards.
void LoadPatch();
// The info text as the opening shows it.
std::string ShownInfoText();
// The loaded header, the current entry, the reader and the names seen: as at the start of the
// process.
void ForgetLoadedPatch();
