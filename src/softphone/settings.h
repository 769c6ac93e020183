// The settings writer of "Config.sqlite" (not the sealed configuration file, sealing/config.h):
// the settings of its table, the codecs, the BLF pages and keys (blf.h) and the Browser tab.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/response.h"
#include "sealing/config.h"
#include "softphone/sqlite.h"

namespace tolvane {

// Writes the answer's settings, codecs, BLF pages and keys and the browser tab into
// "Config.sqlite" in the program folder, all in one write transaction. A failed statement is
// reported and undoes only itself, and the next one runs. A write lock held past the busy
// time-out ("Error starting Tolvane database update: <error>"), a failed commit or a statement
// that undid the whole transaction ("Error saving Tolvane database: <error>") leaves the old rows,
// and the writer ends there. Gives an error when anything was not written: the connection, the
// transaction, or the statements that failed (writerOutcome).
Status updateDatabase(const std::filesystem::path& programFolder, const Config& config,
                      const ResponseData& data);

// The statements of the writer; the run-mode benchmark's floor runs these same texts.
inline constexpr std::string_view updateSettingSQL = "UPDATE Settings SET Val = ? WHERE Name = ?";
inline constexpr std::string_view updateTabSQL = "UPDATE Tab SET Enabled = ? WHERE Name = ?";
inline constexpr std::string_view clearCodecsSQL = "UPDATE Codec SET Enabled = 0 WHERE Enabled = 1";
inline constexpr std::string_view enableCodecSQL = "UPDATE Codec SET Enabled = 1 WHERE Name = ?";

// The steps of updateDatabase on an open handle. Each prints its own failures and gives an error
// only when a statement undid the enclosing transaction: then the writer stops.
Status updateDatabaseSetting(Database& db, std::string_view name, const SqlValue& val);

// One row of the Settings table as updateDatabase writes it.
struct SettingValue {
    std::string_view Name;
    SqlValue Val;
};

// The settings updateDatabase writes for this configuration and answer (one per row of its
// table), in its order.
// Texts view `config`, `data` and `serverURL` (provisioningServerURL of the configured domain),
// which must outlive the rows.
std::vector<SettingValue> settingValues(const Config& config, const ResponseData& data,
                                        const std::string& serverURL);

Status updateTab(Database& db, std::string_view name, std::int64_t val);
Status updateDatabaseCodecs(Database& db, const Codecs& codecs);

// The address the softphone polls for its own provisioning file.
std::string provisioningServerURL(std::string_view domain);

}  // namespace tolvane
