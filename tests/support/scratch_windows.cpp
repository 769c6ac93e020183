// Scratch folders and environment variables on Windows, where the C runtime has neither mkdtemp
// nor setenv, and its own copy of the environment cannot hold an empty value.
#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "scratch.h"

namespace tolvane::test {

namespace fs = std::filesystem;

fs::path makeUniqueFolder() {
    std::random_device seed;
    std::mt19937 numbers(seed());
    const fs::path temporary = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = temporary / ("zel-tolvane-test-" + std::to_string(numbers()));
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            return folder;
        }
    }
    throw std::runtime_error("no scratch folder could be made in " + temporary.string());
}

// The process environment itself, which started programs inherit and which the applet reads.
void setVariable(const std::string& name, const char* value) {
    const std::wstring wideName = pathFromUtf8(name).wstring();
    if (value != nullptr) {
        SetEnvironmentVariableW(wideName.c_str(), pathFromUtf8(value).wstring().c_str());
    } else {
        SetEnvironmentVariableW(wideName.c_str(), nullptr);
    }
}

bool runsUnderWine() {
    // Wine's ntdll has an export of its own that Windows' never had.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tolvane::test
