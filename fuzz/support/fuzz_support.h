// What the fuzz targets share: the check that stops a run, quiet standard output, scratch folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tolvane::fuzz {

// Stops the run with `what` on standard error when `condition` fails, so that libFuzzer keeps the
// input as a crash and the replay program fails. Used instead of assert: it holds in every build.
void require(bool condition, std::string_view what);

// A folder of the run's own below the temporary folder, private to the user who runs it (mode
// 0700 on POSIX, an access list naming that user alone on Windows), removed at exit.
const std::filesystem::path& scratchRoot();

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// What the systems do differently (fuzz_support_posix.cpp, fuzz_support_windows.cpp):

// The units report to standard output; sent to the null device (/dev/null, NUL) so that a run of
// millions of inputs spends its time in the code under test, not in writing lines nobody reads.
void silenceStandardOutput();

// Makes the new, empty folder that scratchRoot() returns.
std::filesystem::path makeScratchRoot();

// Sets a variable of the process environment, which the applet reads, to UTF-8 text.
void setEnvironmentVariable(const char* name, std::string_view value);

// How many files and other kernel objects the process holds open: its file descriptors on POSIX,
// its handles on Windows (a descriptor of the C runtime holds one). Extraction must leave it as
// it found it.
std::size_t openSystemHandles();

}  // namespace tolvane::fuzz
