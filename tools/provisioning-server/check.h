// provisioning-server --check: what the applet would do with a data folder's answers, theme
// archives and translation tables, told before they reach any desktop.
#pragma once

#include <filesystem>

namespace tolvane::server {

enum class CheckOutcome {
    clean = 0,     // everything would provision
    failing = 1,   // something would fail: the report's lines that begin with "  ! " say what
    unusable = 2,  // nothing to check at that path
};

// Prints the report for one answer file, or for a data folder (accounts/, theme/, language/), to
// standard output, through the applet's own decoders, writers' rules and extraction. Writes
// nothing but a scratch folder under the temporary folder, removed before it returns, and never
// prints a password.
CheckOutcome checkProvisioningData(const std::filesystem::path& path);

}  // namespace tolvane::server
