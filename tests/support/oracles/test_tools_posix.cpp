// The tools run here, as child processes.
#include "process_runner.h"
#include "test_tools.h"

namespace tolvane::test {

ProcessOutcome runTestTool(TestTool tool, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory) {
    const std::filesystem::path program =
        tool == TestTool::OpenSSL ? "/usr/bin/openssl" : TOLVANE_PYTHON;
    return runProcess(program, arguments, workingDirectory);
}

}  // namespace tolvane::test
