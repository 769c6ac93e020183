// Where a provisioning cycle reaches out to and writes into: the provisioning host, the HTTPS
// client that reaches it, and the program folder that holds the softphone and its files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"
#include "exchange/http.h"

namespace tolvane {

struct Site {
    // host[:port], without scheme or path.
    std::string Host;
    // The shared client of the run (or a test's own); it outlives the site.
    HttpClient& Client;
    // The program folder, or why it could not be found: the steps that need it report that and
    // skip their work, while the requests still go out.
    Result<std::filesystem::path> ProgramFolder;
};

// The applet's own site: the build's provisioning host, the shared client, and the folder of the
// running executable. Tests make a Site of their own instead.
Site defaultSite();

// What a step that needs the program folder reports when it was not found, before it skips its
// work.
inline constexpr std::string_view noProgramFolderMessage =
    "Error: could not find the path where which this application is located";

// "https://" + host + path.
std::string siteAddress(const Site& site, std::string_view path);

}  // namespace tolvane
