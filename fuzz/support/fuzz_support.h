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

// The units report to standard output; sent to /dev/null so that a run of millions of inputs
// spends its time in the code under test, not in writing lines nobody reads.
void silenceStandardOutput();

// A folder of the run's own below the temporary folder, made private (0700) and removed at exit.
const std::filesystem::path& scratchRoot();

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tolvane::fuzz
