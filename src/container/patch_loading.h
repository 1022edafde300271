// Opening, validating and buffering the patch container, and showing its info text.
#pragma once

#include <cstdint>

#include "container/container_format.h"

extern PatchHeader LoadedHeader;
// Position in the buffered patch of the first entry's first byte.
extern std::int64_t EntriesStart;

void OpenPatch();
void BufferPatchBody();
void ShowInfoText();
