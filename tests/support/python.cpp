// The python3 that CMake found, run as a child process.
#include "python.h"

#include <filesystem>

namespace tolvane::test {

ProcessOutcome runPython(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-c", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProcess(TOLVANE_PYTHON, all, std::filesystem::current_path());
}

}  // namespace tolvane::test
