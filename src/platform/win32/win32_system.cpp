// The process's surroundings: command line, temporary directory, own path, environment, time zone,
// registry, the reasons of failures and the end of the process.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_console_mode.h"

namespace platform {

bool ReadWholeCommandLine(std::string& line) {
    const char* text = GetCommandLineA();
    line = text == nullptr ? "" : text;
    return true;
}

const char* LineBreak() {
    return "\r\n";
}

const char* PlatformName() {
#if defined(_WIN64)
    return "Windows (x86_64)";
#else
    return "Windows (i686)";
#endif
}

std::string TemporaryDirectory() {
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(MAX_PATH, buffer);
    std::string directory = length == 0 || length > MAX_PATH ? std::string(".") : buffer;
    if (directory.back() != PathSeparator) {
        directory += PathSeparator;
    }
    return directory;
}

std::string OwnExecutablePath() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    return std::string(path, length);
}

std::string LastFailureReason() {
    const DWORD code = GetLastError();
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    // The system's texts end with a full stop and a line break; the sentence around gives its own.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    return length > 0 ? std::string(text, length) : "system error " + std::to_string(code);
}

std::string EnvironmentValue(const char* name) {
    char small[512];
    const DWORD length = GetEnvironmentVariableA(name, small, sizeof small);
    if (length == 0) {
        return std::string();
    }
    if (length < sizeof small) {
        return std::string(small, length);
    }
    std::string value(length, '\0');
    const DWORD written = GetEnvironmentVariableA(name, value.data(), length);
    value.resize(written < length ? written : 0);
    return value;
}

std::int64_t CurrentUtcOffsetSeconds() {
    // The offset that LocalFileTimeToFileTime applies: the one in force now.
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    FILETIME local;
    if (!FileTimeToLocalFileTime(&utc, &local)) {
        return 0;
    }
    const auto intervals = [](const FILETIME& time) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                         time.dwLowDateTime);
    };
    return (intervals(local) - intervals(utc)) / 10000000;
}

bool QueryRegistryString(const std::string& keyPath, const std::string& valueName, char* buffer,
                         std::uint32_t bufferSize, std::uint32_t& length) {
    length = 0;
    // Reading needs no more than the right to query values, which every user has.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD size = bufferSize;
    const LONG result = RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // The value's type is not looked at; its data are taken up to a zero byte.
    if (result != ERROR_SUCCESS) {
        return false;
    }
    length = size;
    return true;
}

void EndProcess(ExitStatus status) {
    RestoreConsoleMode();
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
