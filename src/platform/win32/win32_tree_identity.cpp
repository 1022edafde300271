// How Windows compares names below a tree: it drops the trailing dots and spaces of every component
// and tells no case apart, in the letters of the ANSI code page (Windows-1252) as in ASCII.
#include "platform/platform.h"
#include "platform/tree_names.h"

namespace platform {
namespace {

// Windows-1252 capitals outside the block of their small letters, and that block's distance.
constexpr unsigned char CapitalS_Caron = 0x8A;
constexpr unsigned char CapitalOE = 0x8C;
constexpr unsigned char CapitalZ_Caron = 0x8E;
constexpr unsigned char CapitalY_Diaeresis = 0x9F;
constexpr unsigned char SmallY_Diaeresis = 0xFF;
constexpr unsigned char CaronAndLigatureDistance = 0x10;
// À to Þ, less the multiplication sign, are the capitals of à to þ.
constexpr unsigned char FirstAccentedCapital = 0xC0;
constexpr unsigned char LastAccentedCapital = 0xDE;
constexpr unsigned char MultiplicationSign = 0xD7;
constexpr unsigned char CaseDistance = 0x20;

char SmallLetterOf(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') ||
        (byte >= FirstAccentedCapital && byte <= LastAccentedCapital &&
         byte != MultiplicationSign)) {
        return static_cast<char>(byte + CaseDistance);
    }
    if (byte == CapitalS_Caron || byte == CapitalOE || byte == CapitalZ_Caron) {
        return static_cast<char>(byte + CaronAndLigatureDistance);
    }
    return byte == CapitalY_Diaeresis ? static_cast<char>(SmallY_Diaeresis) : c;
}

}  // namespace

std::string ComparableTreeName(const std::string& name) {
    std::string comparable;
    for (std::string component : TreeNameComponents(name)) {
        while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
            component.pop_back();
        }
        if (component.empty()) {
            continue;
        }
        if (!comparable.empty()) {
            comparable.push_back(PathSeparator);
        }
        for (char c : component) {
            comparable.push_back(SmallLetterOf(c));
        }
    }
    return comparable;
}

}  // namespace platform
