// The banner written at every start.
#pragma once

#include <string>

// The banner's two lines with their line breaks; WriteConsoleLine adds the empty line after them.
std::string BannerText();
