// Theme extraction from arbitrary archive bytes: whatever the archive holds, nothing is written
// outside the destination folder, nothing but folders and plain files appears inside it, and no
// file descriptor (on Windows, no handle) outlives the call.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_support.h"
#include "softphone/theme.h"

using namespace tolvane;
using tolvane::fuzz::require;

namespace fs = std::filesystem;

namespace {

// scratch/archive.zip and scratch/box/theme: an entry that escaped the theme folder would show in
// box/ or scratch/, which hold nothing else.
fs::path scratch;
fs::path archive;
fs::path box;
fs::path destination;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvane::fuzz::silenceStandardOutput();
    scratch = tolvane::fuzz::scratchRoot() / "unzip";
    archive = scratch / "archive.zip";
    box = scratch / "box";
    destination = box / "theme";
    fs::create_directories(destination);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        require(static_cast<bool>(out), "cannot write the archive");
    }
    const std::size_t handlesBefore = tolvane::fuzz::openSystemHandles();

    Status extracted = unzipFile(archive, destination);
    require(extracted || !extracted.error().message.empty(), "an error without a message");

    require(tolvane::fuzz::openSystemHandles() == handlesBefore,
            "extraction left a file descriptor or handle open");
    require(namesIn(tolvane::fuzz::scratchRoot()) == std::set<std::string>{"unzip"},
            "extraction wrote beside the scratch folder");
    require(namesIn(scratch) == std::set<std::string>{"archive.zip", "box"},
            "extraction wrote beside the archive");
    require(namesIn(box) == std::set<std::string>{"theme"},
            "extraction wrote beside the theme folder");
    for (auto entry = fs::recursive_directory_iterator(destination);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::file_status status = entry->symlink_status();
        require(fs::is_directory(status) || fs::is_regular_file(status),
                "extraction made something other than a folder or a plain file");
    }

    // A fresh, empty theme folder for the next input.
    std::error_code error;
    fs::remove_all(destination, error);
    require(!error, "cannot clear the theme folder");
    fs::create_directory(destination, error);
    require(!error, "cannot make the theme folder");
    return 0;
}
