// The environment, the arguments, the local time and standard output on Windows, where the
// environment and the command line are UTF-16 text.
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/utf16_windows.h"

namespace tolvane {

namespace fs = std::filesystem;

std::optional<std::string> getEnvironmentVariable(const char* name) {
    const std::wstring wideName = utf16FromUtf8(name);
    DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring value(needed, L'\0');
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    value.resize(length);
    return pathToUtf8(fs::path(value));
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(pathToUtf8(fs::path(wide[i])));
    }
    LocalFree(wide);
    return arguments;
}

void writeStandardOutput(std::string_view bytes) {
    static const bool binaryMode = (_setmode(_fileno(stdout), _O_BINARY), true);
    (void)binaryMode;
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

LocalTime localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_s(&parts, &now);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace tolvane
