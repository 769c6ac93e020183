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
#include "text.h"

namespace tolvane {

namespace {

// Longer than any save, download or extraction takes, so that another run's files under way stay.
constexpr std::chrono::hours staleAfter(1);

// What the setup renames a running zel-tolvane.exe to before it puts the new one in place
// ("zel-tolvane.exe.<number>.old" in the same folder): Windows lets a running program's file be
// renamed, never replaced or removed. In any case, as Windows matches names.
constexpr std::string_view replacedProgramPrefix = "zel-tolvane.exe.";
bool isReplacedProgramName(std::string_view name) {
    constexpr std::string_view suffix = ".old";
    return name.size() > replacedProgramPrefix.size() + suffix.size() &&
           asciiStartsWithNoCase(name, replacedProgramPrefix) &&
           asciiEqualsNoCase(name.substr(name.size() - suffix.size()), suffix);
}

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
        logSweep(removeStaleFiles(*site.ProgramFolder, replacedProgramPrefix, isReplacedProgramName,
                                  std::chrono::seconds(0), false));
    }
    logSweep(removeStaleFiles(temporaryFolder(), themeArchivePrefix, isThemeArchiveName, staleAfter,
                              false));
}

}  // namespace tolvane
