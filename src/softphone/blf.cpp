// The BLF writer: pages first, then their keys, numbered across the whole answer.
#include "softphone/blf.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report.h"
#include "softphone/reporting.h"

namespace tolvane {

namespace {

constexpr std::array<std::pair<std::string_view, BLFPageLayout>, 4> knownPages = {{
    {"monitor", {1, "BLF", "", true, true}},
    {"mobile", {2, "Mobile", " (M)", false, true}},
    {"phonebook", {3, "Phonebook", "", false, true}},
    {"personal", {4, "Personal", "", false, true}},
}};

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
    if (Status going = reportFailure(db, db.execute(clearBLFKeysSQL), "Error clearing BLF: ");
        !going) {
        return going;
    }
    if (Status going =
            reportFailure(db, db.execute(clearBLFPagesSQL), "Error clearing BLF Pages: ");
        !going) {
        return going;
    }

    const std::vector<BLFPageLayout> layouts = blfPageLayouts(blf);
    std::int64_t keyNumber = 0;
    std::string label;
    for (std::size_t index = 0; index < blf.size(); ++index) {
        const auto& [pageKey, entries] = blf[index];
        const BLFPageLayout& page = layouts[index];
        printLine("Configuring page for outerkey:" + pageKey);

        if (Status going = reportFailure(db, db.execute(insertBLFPageSQL, {page.ID, page.Name, 1}),
                                         "Error creating BLF Page: ");
            !going) {
            return going;
        }

        for (const auto& [entryKey, entry] : entries) {
            // A failed insert keeps its number, so the numbers show where keys went missing.
            ++keyNumber;
            const BLFKeyRow row = blfKeyRow(keyNumber, page, entry, label);
            if (Status going = reportFailure(db, db.execute(insertBLFKeySQL, row),
                                             "Error inserting BLF entry '" + entryKey + "': ");
                !going) {
                return going;
            }
        }
    }
    return {};
}

}  // namespace

BLFKeyRow blfKeyRow(std::int64_t number, const BLFPageLayout& page, const BLFEntry& entry,
                    std::string& label) {
    label.assign(entry.Label);
    label += page.LabelSuffix;
    const std::int64_t monitoring = page.Monitoring ? 1 : 0;
    return {
        number,                       // ID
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
}

std::vector<BLFPageLayout> blfPageLayouts(const BLF& blf) {
    // A page key the softphone does not know still gets a page of its own: the next ID above
    // the known pages, so that no page row ever shares an ID with another.
    std::int64_t nextExtraPageID = knownPages.size() + 1;
    std::vector<BLFPageLayout> layouts;
    layouts.reserve(blf.size());
    for (const auto& page : blf) {
        if (auto known = knownBLFPage(page.first)) {
            layouts.push_back(*known);
        } else {
            BLFPageLayout extra;
            extra.ID = nextExtraPageID++;
            layouts.push_back(extra);
        }
    }
    return layouts;
}

Status updateBLF(Database& db, const ResponseData& data) {
    if (Status going = rebuildBLF(db, data.BLF); !going) {
        return going;
    }
    printLine("BLF updated succesfully");
    return {};
}

}  // namespace tolvane
