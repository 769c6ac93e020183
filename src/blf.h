// The softphone's busy-lamp-field pages and keys in "Config.sqlite".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "response.h"
#include "sqlite.h"

namespace tolvane {

// How the softphone shows one page of the answer.
struct BLFPageLayout {
    std::int64_t ID = 0;
    std::string_view Name;
    std::string_view LabelSuffix;
    // Pickup and monitor mode of the page's keys.
    bool Monitoring = false;
    // One of the four page keys the softphone has a page for.
    bool Known = false;
};

// The layout of each page of `blf`, in the answer's order. "monitor", "mobile", "phonebook" and
// "personal" (matched exactly) have their own; any other page key gets a page of its own, the
// next ID above the known pages, without a name, a label suffix or monitoring.
std::vector<BLFPageLayout> blfPageLayouts(const BLF& blf);

// Empties BLFPages and BLF, then writes one page row per page and one key row per entry, in the
// answer's order, all in one transaction. Runs on the settings writer's handle; failures are
// printed and skipped.
void updateBLF(Database& db, const ResponseData& data);

}  // namespace tolvane
