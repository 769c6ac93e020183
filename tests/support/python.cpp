// Python run with a script of the test's own.
#include "python.h"

#include <filesystem>

namespace tolvane::test {

ProcessOutcome runPython(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-c", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runTestTool(TestTool::Python, all, std::filesystem::current_path());
}

}  // namespace tolvane::test
