// Scratch folders, files and process state for tests.
#include "scratch.h"

#include <fstream>
#include <sstream>

#include "environment.h"

namespace tolvane::test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() : path_(makeUniqueFolder()) {}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

WorkingDirectory::WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

EnvironmentVariable::EnvironmentVariable(std::string name, const char* value)
    : name_(std::move(name)) {
    if (std::optional<std::string> old = getEnvironmentVariable(name_.c_str())) {
        hadValue_ = true;
        previous_ = std::move(*old);
    }
    setVariable(name_, value);
}

EnvironmentVariable::~EnvironmentVariable() {
    setVariable(name_, hadValue_ ? previous_.c_str() : nullptr);
}

}  // namespace tolvane::test
