// The program entry: banner, command line, the run, and the exit status.
#include <string>
#include <vector>

#include "console/messages.h"
#include "driver/banner.h"
#include "driver/command_line.h"
#include "driver/run_patch.h"
#include "driver/run_verification.h"
#include "filesupport/work_files.h"
#include "platform/platform.h"
#include "state/run_state.h"

int main(int argc, char** argv) {
    platform::InstallSignalHandling();
    DetectEmbeddedPatch(platform::OwnExecutablePath());
    WriteConsoleLine(BannerText());
    std::string commandLine;
    ParseCommandLine(platform::ReadWholeCommandLine(commandLine)
                         ? SplitCommandLine(commandLine)
                         : std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (Run.PatchPath.empty()) {
        ShowUsage(platform::ExitFailure);
    }
    if (Run.TestMode) {
        WriteMessage(MessageId::TestModeEnabled);
    }
    if (Run.VerifyMode) {
        RunVerification();
    }
    RunPatch();
    CleanUp();
    platform::EndProcess(platform::ExitSuccess);
}
