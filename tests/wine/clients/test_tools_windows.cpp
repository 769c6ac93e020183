// Under Wine the tools run in the test host, on the machine that builds.
#include "test_host.h"
#include "test_tools.h"

namespace tolvane::test {

ProcessOutcome runTestTool(TestTool tool, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory) {
    HostFields fields{{"tool", tool == TestTool::OpenSSL ? "openssl" : "python"},
                      {"folder", workingDirectory.string()}};
    putHostList(fields, "argument", arguments);
    HostFields outcome = callTestHost("run", fields);
    return {std::stoi(outcome["exit"]), outcome["output"], outcome["error"]};
}

}  // namespace tolvane::test
