// The version text: the settings a build was made with, so that a user can tell two builds apart.
#include "driver/version.h"

#include "console/messages.h"
#include "platform/platform.h"

std::string VersionText(const std::string& programName) {
    const std::string lines[] = {
        programName + " " + MENDRIX_VERSION,
        std::string("Banner notice: ") + MENDRIX_BANNER_NOTICE,
        std::string("Banner second line: ") + MENDRIX_BANNER_SECOND_LINE,
        std::string("Download page: ") + MENDRIX_DOWNLOAD_PAGE_ADDRESS,
        std::string("Platform: ") + platform::PlatformName(),
    };
    std::string text;
    for (const std::string& line : lines) {
        text += line + OutputLineBreak;
    }
    return text;
}
