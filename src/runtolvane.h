// Run mode: one provisioning cycle without a window, then the softphone, waited for.
#pragma once

#include <optional>

#include "exchange/site.h"
#include "sealing/config.h"

namespace tolvane {

// Provisions the softphone with the loaded configuration, then starts "Tolvane.exe" in the
// program folder and returns when it has ended. The versions the cycle records stay in memory:
// run mode never saves the configuration. Without a configuration nothing is sent, and the
// softphone starts with the settings it has. Reports everything itself.
void runTolvane(const Site& site, std::optional<Config> config);

}  // namespace tolvane
