// The environment, the arguments, the local time and standard output on POSIX systems.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/environment.h"

namespace tolvane {

// Thin wrappers over the C library that convert no text: bytes from the system pass through as
// they are.
std::optional<std::string> getEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied, since a later setenv may overwrite getenv's storage; a variable set to nothing gives
    // an empty string, not nullopt.
    return std::string(value);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    // With argc 0 or 1 the list stays empty.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

void writeStandardOutput(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

LocalTime localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace tolvane
