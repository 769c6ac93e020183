// The softphone's busy-lamp-field pages and keys in "Config.sqlite".
#pragma once

#include "database.h"
#include "response.h"

namespace tolvane {

// Empties BLFPages and BLF, then writes one page row per page and one key row per entry, in the
// answer's order, all in one transaction. Runs on the settings writer's handle; failures are
// printed and skipped.
void updateBLF(Database& db, const ResponseData& data);

}  // namespace tolvane
