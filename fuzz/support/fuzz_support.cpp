// Shared helpers of the fuzz targets; what differs between the systems is in
// fuzz_support_posix.cpp and fuzz_support_windows.cpp.
#include "fuzz_support.h"

#include <cstdio>
#include <system_error>

namespace tolvane::fuzz {

namespace fs = std::filesystem;

void require(bool condition, std::string_view what) {
    if (condition) {
        return;
    }
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    __builtin_trap();
}

namespace {

struct ScratchRoot {
    fs::path path = makeScratchRoot();
    ~ScratchRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

const fs::path& scratchRoot() {
    static ScratchRoot root;
    return root.path;
}

}  // namespace tolvane::fuzz
