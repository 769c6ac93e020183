// What the applet takes from the system around it: environment variables, its arguments, the
// local time, and standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// An environment variable as UTF-8 text; absent when unset.
std::optional<std::string> getEnvironmentVariable(const char* name);

// The arguments after the program's own name, as UTF-8 text (Windows hands them over in UTF-16).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Writes raw bytes to standard output at once (no text-mode translation on Windows).
void writeStandardOutput(std::string_view bytes);

// A broken-down local time, as the debug log stamps its entries.
struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime localTimeNow();

}  // namespace tolvane
