// Scratch folders and environment variables on POSIX systems.
#include <stdlib.h>

#include <stdexcept>

#include "scratch.h"

namespace tolvane::test {

namespace fs = std::filesystem;

// Makes uniquely named scratch folders and changes the process environment through the POSIX
// calls.
fs::path makeUniqueFolder() {
    std::string pattern = (fs::temp_directory_path() / "zel-tolvane-test-XXXXXX").string();
    // mkdtemp creates the folder and writes its name over the X's, so it needs a writable string.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

void setVariable(const std::string& name, const char* value) {
    if (value != nullptr) {
        setenv(name.c_str(), value, 1);
    } else {
        unsetenv(name.c_str());
    }
}

bool runsUnderWine() {
    return false;
}

}  // namespace tolvane::test
