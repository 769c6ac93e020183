// The command-line tools that tests check the applet against, sharing no code with it: openssl
// for sealing and certificates, python3 for JSON and ZIP. They run on the machine that builds, so
// that the same oracles judge the Linux and the Windows build: under Wine the test host runs them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::test {

struct ProcessOutcome {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string standardOutput;
    std::string standardError;
};

enum class TestTool { OpenSSL, Python };

// Runs the tool to its end in `workingDirectory`. Under Wine, arguments that are absolute
// Windows paths (C:\…, Z:\…) reach the tool as the host's own path for the same file.
ProcessOutcome runTestTool(TestTool tool, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory);

}  // namespace tolvane::test
