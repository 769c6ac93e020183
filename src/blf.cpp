// The BLF writer: pages first, then their keys, numbered across the whole answer.
#include "blf.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "report.h"

namespace tolvane {

namespace {

// How one page of the answer is shown by the softphone.
struct BLFPageLayout {
    std::int64_t ID = 0;
    std::string_view Name;
    std::string_view LabelSuffix;
    // Pickup and monitor mode of the page's keys.
    bool Monitoring = false;
};

constexpr std::array<std::pair<std::string_view, BLFPageLayout>, 4> knownPages = {{
    {"monitor", {1, "BLF", "", true}},
    {"mobile", {2, "Mobile", " (M)", false}},
    {"phonebook", {3, "Phonebook", "", false}},
    {"personal", {4, "Personal", "", false}},
}};

constexpr std::string_view insertKeySQL =
    "INSERT INTO BLF (ID, Label, Label2, Ext, MonitorAccountId, DialAccountId, PickupEnabled, "
    "SpyEnabled, MonitorMode, ShowExt, ShowLabel, ShowLabel2, GridPosX, GridPosY, GridBLFPageID, "
    "DialMode, DialEver, ForcedStatus, Source) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The layout of a page key the softphone knows; absent for any other key.
std::optional<BLFPageLayout> knownBLFPage(std::string_view pageKey) {
    for (const auto& [key, layout] : knownPages) {
        if (key == pageKey) {
            return layout;
        }
    }
    return std::nullopt;
}

// Empties both tables and writes the answer's pages and keys. A failed statement is reported and
// the next one runs, unless it undid the whole transaction: then its error ends the rebuild.
Status rebuildBLF(Database& db, const BLF& blf) {
    if (auto ok = db.execute("DELETE FROM BLF WHERE 1"); !ok) {
        printLine("Error clearing BLF: " + ok.error().message);
        if (!db.inTransaction()) {
            return ok;
        }
    }
    if (auto ok = db.execute("DELETE FROM BLFPages WHERE 1"); !ok) {
        printLine("Error clearing BLF Pages: " + ok.error().message);
        if (!db.inTransaction()) {
            return ok;
        }
    }

    // A page key the softphone does not know still gets a page of its own: the next ID above
    // the known pages, so that no page row ever shares an ID with another.
    std::int64_t nextExtraPageID = knownPages.size() + 1;
    std::int64_t keyNumber = 0;
    std::string label;
    for (const auto& [pageKey, entries] : blf) {
        printLine("Configuring page for outerkey:" + pageKey);
        BLFPageLayout page;
        if (auto known = knownBLFPage(pageKey)) {
            page = *known;
        } else {
            page.ID = nextExtraPageID++;
        }

        if (auto ok = db.execute("INSERT INTO BLFPages (ID, Name, Enabled) VALUES (?, ?, ?)",
                                 {page.ID, page.Name, 1});
            !ok) {
            printLine("Error creating BLF Page: " + ok.error().message);
            if (!db.inTransaction()) {
                return ok;
            }
        }

        const std::int64_t monitoring = page.Monitoring ? 1 : 0;
        for (const auto& [entryKey, entry] : entries) {
            // A failed insert keeps its number, so the numbers show where keys went missing.
            ++keyNumber;
            label.assign(entry.Label);
            label += page.LabelSuffix;
            const SqlValue params[] = {
                keyNumber,                    // ID
                label,                        // Label
                entry.Label2,                 // Label2
                entry.Ext,                    // Ext
                entry.Monitor == 0 ? 6 : -1,  // MonitorAccountId
                -1,                           // DialAccountId
                monitoring,                   // PickupEnabled
                0,                            // SpyEnabled
                monitoring,                   // MonitorMode
                1,                            // ShowExt
                1,                            // ShowLabel
                1,                            // ShowLabel2
                -1,                           // GridPosX
                -1,                           // GridPosY
                page.ID - 1,                  // GridBLFPageID
                1,                            // DialMode
                0,                            // DialEver
                0,                            // ForcedStatus
                0,                            // Source
            };
            if (auto ok = db.execute(insertKeySQL, params); !ok) {
                printLine("Error inserting BLF entry '" + entryKey + "': " + ok.error().message);
                if (!db.inTransaction()) {
                    return ok;
                }
            }
        }
    }
    return {};
}

}  // namespace

void updateBLF(Database& db, const ResponseData& data) {
    rebuildInTransaction(db, "BLF", [&] { return rebuildBLF(db, data.BLF); });
    printLine("BLF updated succesfully");
}

}  // namespace tolvane
