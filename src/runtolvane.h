// Run mode: one provisioning cycle without a window, then the softphone, waited for.
#pragma once

#include <optional>
#include <string>

#include "error.h"
#include "exchange/site.h"
#include "sealing/config.h"

namespace tolvane {

// Provisions the softphone with the loaded configuration, then starts "Tolvane.exe" in the
// program folder and returns when it has ended. The versions the cycle records stay in memory:
// run mode never saves the configuration. Without a configuration nothing is sent, and the
// softphone starts with the settings it has. Reports everything itself, and fails only when the
// softphone could not be started at all (its error names the path and the system's reason):
// the user then sees nothing happen, so the caller tells them. A failed provisioning, or a
// softphone that ran and ended with an error, is no failure of the run.
Status runTolvane(const Site& site, std::optional<Config> config);

// What the user is told when run mode could not start the softphone.
std::string softphoneNotStartedText(const Error& error);

}  // namespace tolvane
