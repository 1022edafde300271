// The progress of the file whose line is open ("Patching file "name": "): on a terminal only,
// and only once the file has taken longer than about a second, a percentage stands after the
// line's text; it is erased before the result follows, so a file or a pipe receives none of it.
#pragma once

#include <cstdint>

// The clock of the progress; tests put a fast one in its place.
extern std::uint32_t (*ProgressTick)();

// A new run asks again where the output goes.
void ForgetOutputRoute();
// The line of a file has been opened; its work starts now.
void BeginFileProgress();
// done of total bytes of the file's current piece of work (a decoding step, the copy into place)
// are through. Cheap enough for every operation of a decoder.
void ReportFileProgress(std::int64_t done, std::int64_t total);
// Takes the percentage away again, before the result of the file is written.
void EndFileProgress();
