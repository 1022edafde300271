// The banner: the fixed product line with the maker's notice, and the maker's name and address,
// both build settings.
#include "driver/banner.h"

#include "console/messages.h"

std::string BannerText() {
    return std::string("Varnicle 2.1g commercial patching technology ") + MENDRIX_BANNER_NOTICE +
           OutputLineBreak + MENDRIX_BANNER_SECOND_LINE + OutputLineBreak;
}
