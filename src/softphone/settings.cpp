// The settings, codecs and tab writer of "Config.sqlite".
#include "softphone/settings.h"

#include <variant>

#include "buildsettings.h"
#include "report.h"
#include "softphone/blf.h"
#include "softphone/reporting.h"

namespace tolvane {

namespace {

// Where a row of the Settings table takes its value from. The member pointer's type is the
// value's kind, so a text field can only be bound as text and a whole number as a number.
struct ServerAddress {};  // provisioningServerURL of the configured domain
using SettingSource =
    std::variant<std::string Settings::*, std::int64_t Settings::*, std::string Config::*,
                 ServerAddress, std::string_view, std::int64_t>;

struct SettingRow {
    std::string_view Name;
    SettingSource Source;
};

// Adding a setting: (1) a row here, and, when the answer carries it, its field in Settings and
// settingsFields (exchange/response.h, response.cpp); (2) its row in the softphone fixture's
// schema (tests/support/schema.sql); (3) the fuzz oracle's own member table (fuzz/response.cpp).
// The settings the applet writes, in the order it writes them. Each row names its source next
// to its name, so that two fields of one kind cannot trade places unseen. The answer's
// ShowNotes, AP_ServerURL, AP_Username and AP_Password are never written: the softphone polls
// our own address, with the user's own credentials.
constexpr SettingRow settingRows[] = {
    {"BrowserURL", &Settings::BrowserURL},
    {"ContactURL", &Settings::ContactURL},
    {"Theme", &Settings::Theme},
    {"AP_ServerURL", ServerAddress{}},
    {"AP_RemoveManuallyConfiguredBLF", &Settings::AP_RemoveManuallyConfiguredBLF},
    {"AP_Username", &Config::SipUsername},
    {"AP_Password", &Config::SipPassword},
    {"WebSearchURL", &Settings::WebSearchURL},
    {"WebSearchEnabled", &Settings::WebSearchEnabled},
    {"WebSearchExternalBrowser", std::int64_t{1}},
    {"ShowBrowserButton", &Settings::ShowBrowserButton},
    {"MaxLineButton", &Settings::MaxLineButton},
    {"Contact_EnableEdit", std::int64_t{0}},
    {"DNDRemoteActivationCode", std::string_view("*78")},
    {"DNDRemoteDeActivationCode", std::string_view("*79")},
    {"PickupPrefix", std::string_view("*8")},
    {"BargeinPrefix", std::string_view("*49")},
};

template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

std::string provisioningServerURL(std::string_view domain) {
    std::string url(provisioningURL);
    url += "/tolvane/provision/";
    url += domain;
    url += ".cfg";
    return url;
}

Status updateDatabaseSetting(Database& db, std::string_view name, const SqlValue& val) {
    const SqlValue params[] = {val, name};
    return reportFailure(db, db.execute(updateSettingSQL, params), "Error updating setting: ");
}

Status updateTab(Database& db, std::string_view name, std::int64_t val) {
    return reportFailure(db, db.execute(updateTabSQL, {val, name}), "Error updating setting: ");
}

Status updateDatabaseCodecs(Database& db, const Codecs& codecs) {
    if (Status going =
            reportFailure(db, db.execute(clearCodecsSQL), "Error clearing enabled codecs: ");
        !going) {
        return going;
    }
    for (const std::string* name :
         {&codecs.Codec1, &codecs.Codec2, &codecs.Codec3, &codecs.Codec4}) {
        if (name->empty()) {
            continue;
        }
        if (Status going = reportFailure(db, db.execute(enableCodecSQL, {*name}),
                                         "Error updating codec '" + *name + "': ");
            !going) {
            return going;
        }
    }
    printLine("Codecs updated successfully.");
    return {};
}

std::vector<SettingValue> settingValues(const Config& config, const ResponseData& data,
                                        const std::string& serverURL) {
    std::vector<SettingValue> values;
    values.reserve(std::size(settingRows));
    for (const SettingRow& row : settingRows) {
        const SqlValue val = std::visit(
            Overloaded{
                [&](std::string Settings::*field) { return SqlValue(data.Settings.*field); },
                [&](std::int64_t Settings::*field) { return SqlValue(data.Settings.*field); },
                [&](std::string Config::*field) { return SqlValue(config.*field); },
                [&](ServerAddress) { return SqlValue(serverURL); },
                [](std::string_view fixed) { return SqlValue(fixed); },
                [](std::int64_t fixed) { return SqlValue(fixed); },
            },
            row.Source);
        values.push_back(SettingValue{row.Name, val});
    }
    return values;
}

namespace {

// Everything the writer puts into Config.sqlite, in its order, inside the caller's transaction.
// Gives an error only when a statement undid the transaction, and stops there.
Status writeConfigDatabase(Database& db, const Config& config, const ResponseData& data) {
    const std::string serverURL = provisioningServerURL(config.Domain);
    for (const SettingValue& setting : settingValues(config, data, serverURL)) {
        if (Status going = updateDatabaseSetting(db, setting.Name, setting.Val); !going) {
            return going;
        }
    }
    updateStatus("Updated Tolvane settings");

    if (Status going = updateDatabaseCodecs(db, data.Codecs); !going) {
        return going;
    }
    updateStatus("Updated Tolvane codec settings");

    if (Status going = updateBLF(db, data); !going) {
        return going;
    }
    return updateTab(db, "Browser", 0);
}

}  // namespace

Status updateDatabase(const std::filesystem::path& programFolder, const Config& config,
                      const ResponseData& data) {
    updateStatus("Establishing connection to Tolvane database");
    auto db = createDatabaseConnection(programFolder, "Config.sqlite");
    if (!db) {
        printLine("Error creating database connection: " + db.error().message);
        return std::unexpected(db.error());
    }
    // One transaction for the whole cycle: the softphone, reading the file meanwhile, sees all
    // of the old settings or all of the new ones, never a new user with an old password, and an
    // applet stopped halfway leaves the old ones. One commit also costs one round of disk syncs
    // instead of one per statement.
    constexpr std::string_view what = "Tolvane database";
    auto transaction = beginWrites(*db, what);
    if (!transaction) {
        return std::unexpected(transaction.error());
    }
    Status committed = commitWrites(*transaction, writeConfigDatabase(*db, config, data), what);
    if (committed) {
        updateStatus("Updating Tolvane BLF fields");
    }
    return writerOutcome(*db, std::move(committed));
}

}  // namespace tolvane
