// The fuzz targets' helpers on POSIX systems: /dev/null, mkdtemp, and /dev/shm where there is one.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "platform/extraction.h"

namespace tolvane::fuzz {

namespace fs = std::filesystem;

void silenceStandardOutput() {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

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

void setEnvironmentVariable(const char* name, std::string_view value) {
    ::setenv(name, std::string(value).c_str(), 1);
}

std::size_t openSystemHandles() {
    std::size_t count = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry :
         fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace tolvane::fuzz
