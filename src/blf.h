// The softphone's busy-lamp-field pages and keys in "Config.sqlite".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database.h"
#include "response.h"

namespace tolvane {

// How one page of the answer is shown by the softphone.
struct BLFPageLayout {
    std::int64_t ID = 0;
    std::string_view Name;
    std::string_view LabelSuffix;
    // Pickup and monitor mode of the page's keys.
    bool Monitoring = false;
};

// The layout of a page key the softphone knows; absent for any other key.
std::optional<BLFPageLayout> knownBLFPage(std::string_view pageKey);

// Empties BLFPages and BLF, then writes one page row per page and one key row per entry, in the
// answer's order. Runs on the settings writer's handle; failures are printed and skipped.
void updateBLF(Database& db, const ResponseData& data);

}  // namespace tolvane
