// A scratch folder per test, removed when the test ends.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);

// The names in `folder` (not below it), as UTF-8, sorted.
std::vector<std::string> folderListing(const std::filesystem::path& folder);
// Every regular file below `folder`, by its path relative to it ('/' between the parts), with
// its contents.
std::map<std::string, std::string> fileContents(const std::filesystem::path& folder);

// Every file, folder and link below `root`: a file with its content, a folder as "name/", a link
// as "-> target". Links are listed, never followed. Empty when `root` does not exist.
using Tree = std::map<std::string, std::string>;
Tree treeOf(const std::filesystem::path& root);

// Changes the working directory for the lifetime of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// Sets or unsets an environment variable for the lifetime of the object.
class EnvironmentVariable {
public:
    EnvironmentVariable(std::string name, const char* value);
    ~EnvironmentVariable();
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string previous_;
};

// What the systems do differently (scratch_posix.cpp, scratch_windows.cpp): a new, empty folder
// of the test's own below the temporary folder, and setting (or, for nullptr, removing) a
// variable of the process environment; and whether this Windows program runs under Wine, whose
// Schannel does not check a certificate chain against the system's store.
std::filesystem::path makeUniqueFolder();
void setVariable(const std::string& name, const char* value);
bool runsUnderWine();

}  // namespace tolvane::test
