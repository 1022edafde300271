// Patches opened as the run's patch, and in-process passes of entry processing over them.
#include "support/patch_fixture.h"

#include <chrono>
#include <ctime>
#include <span>

#include <gtest/gtest.h>

#include "container/patch_loading.h"
#include "driver/run_patch.h"
#include "engine/entry_processing.h"
#include "filesupport/work_files.h"
#include "state/run_state.h"
#include "support/captured_output.h"
#include "support/test_support.h"

// Runs entry processing inside the test's own process, on the global Run. A test opens a patch,
// runs its passes and then closes it, since the passes share the state that opening set up. The
// two time functions convert between calendar dates, packed DOS stamps and UTC seconds.
void OpenTestPatch(const PatchDescription& patch, const std::string& patchPath,
                   const std::string& sourcePath, const std::string& targetPath,
                   const std::string& tempDir) {
    OpenTestContainer(MakePatch(patch), patchPath, sourcePath, targetPath, tempDir);
}

void OpenTestContainer(const std::vector<std::uint8_t>& container, const std::string& patchPath,
                       const std::string& sourcePath, const std::string& targetPath,
                       const std::string& tempDir) {
    WriteFileBytes(patchPath, container);
    DetachStandardInput();
    // The reset precedes the assignments, and OpenPatch follows them because it takes no arguments
    // and finds the patch through Run.
    ResetRun();
    Run.PatchPath = patchPath;
    Run.SourcePath = sourcePath;
    Run.TargetPath = targetPath;
    Run.TempDir = tempDir;
    OpenPatch();
}

PassResult RunPass(Pass pass) {
    PassResult passed;
    CaptureStandardOutput();
    passed.Result = ProcessEntries(pass);
    passed.Out = CapturedStandardOutput();
    return passed;
}

void CloseTestPatch() {
    CleanUp();
    CloseFile(PatchFile);
}

// 2021-06-15 10:30:00 gives the date 41 << 9 | 6 << 5 | 15 = 0x52CF and the time 0x53C0, together
// 0x52CF53C0. Years before 1980 do not fit.
std::uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
    const std::uint32_t date =
        static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    // Seconds are stored halved, so an odd second is lost: 59 becomes 29 and reads back as 58.
    const std::uint32_t time =
        static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

std::int64_t UtcSecondsOf(std::uint32_t dosTime) {
    using namespace std::chrono;
    const sys_days date = year(static_cast<int>(dosTime >> 25) + 1980) /
                          month((dosTime >> 21) & 0x0F) / day((dosTime >> 16) & 0x1F);
    const seconds time = hours((dosTime >> 11) & 0x1F) + minutes((dosTime >> 5) & 0x3F) +
                         seconds((dosTime & 0x1F) * 2);
    // 0x52CF53C0 is day 18793 since 1970 plus 37800 seconds, which makes 1623753000.
    return duration_cast<seconds>(date.time_since_epoch()).count() + time.count();
}
