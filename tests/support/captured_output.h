// Standard output and standard error of the test program itself, captured in a file of the
// program's private temporary directory (GoogleTest's own capture writes to /tmp).
#pragma once

#include <string>

void CaptureStandardOutput();
std::string CapturedStandardOutput();
void CaptureStandardError();
std::string CapturedStandardError();
