// Scratch folders, files and process state for tests.
#include "scratch.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "platform/files.h"

namespace tolvane::test {

namespace fs = std::filesystem;

// Gives tests a throwaway folder, file helpers and temporary changes to process state.
// ScratchFolder, WorkingDirectory and EnvironmentVariable make their change in the constructor and
// undo it in the destructor, so nested objects unwind in reverse order. The working directory and
// the environment belong to the whole process, so other threads see those changes too.
// fileContents and treeOf use readFile to turn a folder into a map that can be compared.
ScratchFolder::ScratchFolder() : path_(makeUniqueFolder()) {}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // Removing entries needs the owner's rights on the folder, which a test may have taken away.
    // The error_code overloads do not report failures by throwing from the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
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
        // Kept apart from the value, so an empty previous value is set again, not removed.
        hadValue_ = true;
        previous_ = std::move(*old);
    }
    setVariable(name_, value);
}

EnvironmentVariable::~EnvironmentVariable() {
    setVariable(name_, hadValue_ ? previous_.c_str() : nullptr);
}

std::vector<std::string> folderListing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(pathToUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> fileContents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            const std::u8string name = fs::relative(entry.path(), folder).generic_u8string();
            contents[std::string(name.begin(), name.end())] = readFile(entry.path());
        }
    }
    return contents;
}

Tree treeOf(const fs::path& root) {
    Tree tree;
    if (!fs::exists(fs::symlink_status(root))) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Works on the path's text alone; fs::relative would resolve links.
        const std::string name = it->path().lexically_relative(root).generic_string();
        // Links are tested first, because is_directory follows them.
        if (it->is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name + "/"] = "";
        } else {
            tree[name] = readFile(it->path());
        }
    }
    return tree;
}

}  // namespace tolvane::test
