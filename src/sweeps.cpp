// The sweep at start of what runs cut short left behind.
#include "sweeps.h"

#include <chrono>
#include <string>
#include <string_view>

#include "platform/extraction.h"
#include "platform/files.h"
#include "report.h"
#include "sealing/config.h"
#include "softphone/theme.h"

namespace tolvane {

namespace {

// Longer than any save, download or extraction takes, so that another run's files under way stay.
constexpr std::chrono::hours staleAfter(1);

void logSweep(const Sweep& sweep) {
    for (const auto& removed : sweep.Removed) {
        logDebug("Removed a stale temporary file: " + pathToUtf8(removed));
    }
    for (const Error& failure : sweep.Failures) {
        logDebug("Could not sweep stale temporary files: " + failure.message);
    }
}

}  // namespace

void sweepStaleFiles(const Site& site) {
    if (Result<std::filesystem::path> config = configFilePath(site.ProgramFolder); config) {
        const std::string target = pathToUtf8(config->filename());
        logSweep(removeStaleFiles(
            config->parent_path(), target + ".",
            [&target](std::string_view name) { return isBesideName(name, target); }, staleAfter,
            false));
    }
    if (site.ProgramFolder) {
        logSweep(removeStaleFiles(
            themeFolderIn(*site.ProgramFolder), "",
            [](std::string_view name) { return isBesideName(name); }, staleAfter, true));
    }
    logSweep(removeStaleFiles(temporaryFolder(), themeArchivePrefix, isThemeArchiveName, staleAfter,
                              false));
}

}  // namespace tolvane
