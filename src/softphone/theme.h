// The theme package: the answer's theme archive downloaded and extracted over the softphone's
// theme folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.h"
#include "exchange/response.h"
#include "exchange/site.h"
#include "softphone/content_update.h"

namespace tolvane {

// The softphone's theme folder in the program folder.
std::filesystem::path themeFolderIn(const std::filesystem::path& programFolder);

// Whether `name` is one that the theme's temporary archive gets in the temporary folder:
// "theme-<the decimal digits of a 32-bit number>.zip"; all begin with the prefix.
inline constexpr std::string_view themeArchivePrefix = "theme-";
bool isThemeArchiveName(std::string_view name);

// Downloads the answer's theme archive into a temporary file and extracts it into the theme
// folder under the program folder. The error texts name the step that failed.
Status downloadAndUnzipTheme(const Site& site, const ResponseData& answer);

// The same, telling whose fault a failure is (softphone/content_update.h): the server's refusal and
// an archive that is refused are the package's; the network, the disk and a held file are ours.
UpdateStatus updateThemePackage(const Site& site, const ResponseData& answer);

// Extracts every entry of the archive at `archivePath` into `destination`, in the order of the
// archive's central directory. No entry ever lands outside `destination`. Each file is written
// beside its target and renamed over it once the whole archive came out and is on disk, so that a
// failure leaves every file as it was and a power cut leaves each one old or new. Files that the
// archive does not hold stay.
Status unzipFile(const std::filesystem::path& archivePath,
                 const std::filesystem::path& destination);

}  // namespace tolvane
