// Runs a real child process and collects what it printed.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

struct ProcessOutcome {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string standardOutput;
    std::string standardError;
};

// `environment`: variables to set (a value) or unset (nullopt) on top of this process's own.
ProcessOutcome runProcess(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& workingDirectory,
    const std::map<std::string, std::optional<std::string>>& environment = {});

// Copies the applet's binary into `folder`, giving it a program folder of its own.
std::filesystem::path installApplet(const std::filesystem::path& folder);

}  // namespace tolvane::test
