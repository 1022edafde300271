// File progress on the output route: a four-column percentage, rewritten in place with
// backspaces, as the search line is.
#include "console/progress.h"

#include <algorithm>
#include <cstdio>

#include "console/messages.h"
#include "platform/platform.h"

std::uint32_t (*ProgressTick)() = platform::TickMilliseconds;

namespace {

// A file that is through within this time shows nothing.
constexpr std::uint32_t ProgressDelayMs = 1000;
// The clock is looked at once per this many bytes of work, not at every call.
constexpr std::int64_t ProgressCheckBytes = 1 << 20;
constexpr int ShownWidth = 4;  // "100%"

struct FileProgressState {
    bool Active = false;
    std::uint32_t Start = 0;
    std::int64_t LastDone = 0;
    std::int64_t NextCheck = 0;
    int ShownPercent = -1;  // none shown
};
FileProgressState Progress;

// Where the output goes does not change during a run: the system is asked once, not for every
// file.
enum class OutputRoute { NotAsked, Console, Other };
OutputRoute Route = OutputRoute::NotAsked;

bool OutputReachesConsole() {
    if (Route == OutputRoute::NotAsked) {
        Route = platform::OutputIsConsole() ? OutputRoute::Console : OutputRoute::Other;
    }
    return Route == OutputRoute::Console;
}

}  // namespace

void ForgetOutputRoute() {
    Route = OutputRoute::NotAsked;
}

void BeginFileProgress() {
    Progress = FileProgressState{};
    Progress.Active = OutputReachesConsole();
    Progress.Start = ProgressTick();
}

void ReportFileProgress(std::int64_t done, std::int64_t total) {
    if (!Progress.Active || total <= 0) {
        return;
    }
    // A new piece of work, which starts again from its beginning, looks at the clock at once.
    const bool restarted = done < Progress.LastDone;
    Progress.LastDone = done;
    if (!restarted && done < Progress.NextCheck) {
        return;
    }
    Progress.NextCheck = done + ProgressCheckBytes;
    if (ProgressTick() - Progress.Start <= ProgressDelayMs) {
        return;
    }
    const int percent = static_cast<int>(std::min<std::int64_t>(done, total) * 100 / total);
    if (percent == Progress.ShownPercent) {
        return;
    }
    char text[2 * ShownWidth + 1];
    const int back = Progress.ShownPercent < 0 ? 0 : ShownWidth;
    std::snprintf(text, sizeof text, "%.*s%3d%%", back, "\b\b\b\b", percent);
    WriteOutputText(text);
    Progress.ShownPercent = percent;
}

void EndFileProgress() {
    if (Progress.ShownPercent >= 0) {
        WriteOutputText("\b\b\b\b    \b\b\b\b");
    }
    Progress = FileProgressState{};
}
