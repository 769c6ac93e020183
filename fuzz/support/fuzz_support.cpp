// Shared helpers of the fuzz targets.
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "extraction.h"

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

void silenceStandardOutput() {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

namespace {

fs::path makeScratchRoot() {
    // Memory-backed where there is one: saving a configuration file syncs it to disk, which on a
    // real disk would take most of each run's time.
    std::error_code noSharedMemory;
    fs::path parent =
        fs::is_directory("/dev/shm", noSharedMemory) ? fs::path("/dev/shm") : temporaryFolder();
    std::string pattern = (parent / "tolvane-fuzz-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700: no other user can place anything inside.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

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
