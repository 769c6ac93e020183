// The settings writer of "Config.sqlite": seventeen settings, the codecs, the BLF pages and keys
// (blf.h) and the Browser tab.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "response.h"
#include "sqlite.h"

namespace tolvane {

// Writes the answer's settings, codecs, BLF pages and keys and the browser tab into
// "Config.sqlite" in the program folder. Every failure is reported; nothing stops the writer.
void updateDatabase(const std::filesystem::path& programFolder, const Config& config,
                    const ResponseData& data);

void updateDatabaseSetting(Database& db, std::string_view name, const SqlValue& val);

// One row of the Settings table as updateDatabase writes it.
struct SettingValue {
    std::string_view Name;
    SqlValue Val;
};

// The seventeen settings updateDatabase writes for this configuration and answer, in its order.
// Texts view `config`, `data` and `serverURL` (provisioningServerURL of the configured domain),
// which must outlive the rows.
std::vector<SettingValue> settingValues(const Config& config, const ResponseData& data,
                                        const std::string& serverURL);

void updateTab(Database& db, std::string_view name, std::int64_t val);
void updateDatabaseCodecs(Database& db, const Codecs& codecs);

// The address the softphone polls for its own provisioning file.
std::string provisioningServerURL(std::string_view domain);

}  // namespace tolvane
