// The softphone's busy-lamp-field pages and keys in "Config.sqlite".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/response.h"
#include "softphone/sqlite.h"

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

// The statements of the rebuild, in the order it runs them. The writers benchmark's bare loop runs
// these same texts and rows.
inline constexpr std::string_view clearBLFKeysSQL = "DELETE FROM BLF WHERE 1";
inline constexpr std::string_view clearBLFPagesSQL = "DELETE FROM BLFPages WHERE 1";
// Page ID, page name and 1.
inline constexpr std::string_view insertBLFPageSQL =
    "INSERT INTO BLFPages (ID, Name, Enabled) VALUES (?, ?, ?)";
inline constexpr std::string_view insertBLFKeySQL =
    "INSERT INTO BLF (ID, Label, Label2, Ext, MonitorAccountId, DialAccountId, PickupEnabled, "
    "SpyEnabled, MonitorMode, ShowExt, ShowLabel, ShowLabel2, GridPosX, GridPosY, GridBLFPageID, "
    "DialMode, DialEver, ForcedStatus, Source) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The values of insertBLFKeySQL for the key numbered `number` on `page`. The label, with the
// page's suffix, is built in `label`, which the row views and which must outlive it.
using BLFKeyRow = std::array<SqlValue, 19>;
BLFKeyRow blfKeyRow(std::int64_t number, const BLFPageLayout& page, const BLFEntry& entry,
                    std::string& label);

// Empties BLFPages and BLF, then writes one page row per page and one key row per entry, in the
// answer's order. Runs on the settings writer's handle, inside its transaction: failures are
// printed and skipped, and an error comes back only when a statement undid that transaction.
Status updateBLF(Database& db, const ResponseData& data);

}  // namespace tolvane
