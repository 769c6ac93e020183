// The SQLite connection behind every writer, and the settings, codecs and tab writer.
#include "database.h"

#include <sqlite3.h>

#include <variant>

#include "blf.h"
#include "buildsettings.h"
#include "files.h"
#include "programs.h"
#include "report.h"

namespace tolvane {

namespace {

// SQLite's own text for a failed call: the connection's message when there is one, else the
// text of the code.
Error sqliteError(sqlite3* connection, int rc) {
    if (connection != nullptr) {
        return makeError(sqlite3_errmsg(connection));
    }
    return makeError(sqlite3_errstr(rc));
}

Status check(sqlite3* connection, int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) {
        return {};
    }
    return std::unexpected(sqliteError(connection, rc));
}

// SQLite's code for binding one value.
int bind(sqlite3_stmt* statement, int index, const SqlValue& param) {
    if (const auto* text = std::get_if<std::string_view>(&param.value)) {
        // A null pointer would bind SQL NULL; an empty text must stay a zero-length text.
        const char* bytes = text->data() != nullptr ? text->data() : "";
        return sqlite3_bind_text64(statement, index, bytes, text->size(), SQLITE_STATIC,
                                   SQLITE_UTF8);
    }
    return sqlite3_bind_int64(statement, index, std::get<std::int64_t>(param.value));
}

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

void ConnectionCloser::operator()(sqlite3* connection) const noexcept {
    sqlite3_close_v2(connection);
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

Database::Database(std::unique_ptr<sqlite3, ConnectionCloser> connection)
    : connection_(std::move(connection)) {}

void Database::close() {
    statements_.clear();
    connection_.reset();
}

Result<sqlite3_stmt*> Database::statementFor(std::string_view sql) {
    for (const auto& [text, statement] : statements_) {
        if (text == sql) {
            return statement.get();
        }
    }
    sqlite3_stmt* prepared = nullptr;
    int rc = sqlite3_prepare_v3(connection_.get(), sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    StatementPtr owned(prepared);
    if (auto ok = check(connection_.get(), rc); !ok) {
        return std::unexpected(ok.error());
    }
    if (owned == nullptr) {
        return fail("empty statement");
    }
    statements_.emplace_back(std::string(sql), std::move(owned));
    return prepared;
}

Status Database::execute(std::string_view sql, std::span<const SqlValue> params) {
    if (connection_ == nullptr) {
        return fail("sql: database is closed");
    }
    auto statement = statementFor(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    sqlite3_stmt* stmt = *statement;
    // Every parameter is bound anew before each run, so a text bound by an earlier run, whose
    // bytes may be gone by now, is never read; and no parameter is left NULL by mistake.
    if (int expected = sqlite3_bind_parameter_count(stmt);
        static_cast<std::size_t>(expected) != params.size()) {
        return fail("sql: expected " + std::to_string(expected) + " values, got " +
                    std::to_string(params.size()));
    }
    int rc = SQLITE_OK;
    for (std::size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
        rc = bind(stmt, static_cast<int>(i + 1), params[i]);
    }
    if (rc == SQLITE_OK) {
        do {
            rc = sqlite3_step(stmt);
        } while (rc == SQLITE_ROW);
    }
    // Read the message before the reset, which may replace it.
    Status result = check(connection_.get(), rc);
    sqlite3_reset(stmt);
    return result;
}

Status Database::begin() {
    return execute("BEGIN IMMEDIATE");
}

Status Database::commit() {
    Status committed = execute("COMMIT");
    if (!committed) {
        rollback();
    }
    return committed;
}

void Database::rollback() {
    // Nothing to undo when SQLite has already rolled the transaction back itself.
    if (inTransaction()) {
        (void)execute("ROLLBACK");
    }
}

bool Database::inTransaction() const {
    return connection_ != nullptr && sqlite3_get_autocommit(connection_.get()) == 0;
}

void rebuildInTransaction(Database& db, std::string_view what,
                          const std::function<Status()>& rebuild) {
    if (auto begun = db.begin(); !begun) {
        printLine("Error starting " + std::string(what) + " update: " + begun.error().message);
        return;
    }
    Status saved = rebuild();
    if (saved) {
        saved = db.commit();
    } else {
        db.rollback();
    }
    if (!saved) {
        printLine("Error saving " + std::string(what) + ": " + saved.error().message);
    }
}

Result<Database> createDatabaseConnection(const std::filesystem::path& folderPath,
                                          std::string_view filename) {
    std::string path = pathToUtf8(joinPath(folderPath, filename));

    // Making the handle touches no file; it fails only when SQLite itself cannot start.
    if (int rc = sqlite3_initialize(); rc != SQLITE_OK) {
        return fail("failed to open database: ", makeError(sqlite3_errstr(rc)));
    }

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // SQLite hands back a connection even when opening fails; it must be closed all the same.
    std::unique_ptr<sqlite3, ConnectionCloser> connection(raw);
    if (auto ok = check(connection.get(), rc); !ok) {
        return fail("failed to connect to database: ", ok.error());
    }
    sqlite3_busy_timeout(connection.get(), 5000);

    // Setting the synchronous mode reads the header, so a file that is not a database fails
    // here rather than at the writer's first statement.
    for (const char* pragma : {"PRAGMA locking_mode = NORMAL", "PRAGMA synchronous = NORMAL"}) {
        rc = sqlite3_exec(connection.get(), pragma, nullptr, nullptr, nullptr);
        if (auto ok = check(connection.get(), rc); !ok) {
            return fail("failed to connect to database: ", ok.error());
        }
    }

    printLine("Successfully connected to the SQLite database at " + path);
    updateStatus("Connection succesful to " + std::string(filename));
    return Database(std::move(connection));
}

std::string provisioningServerURL(std::string_view domain) {
    std::string url(provisioningURL);
    url += "/tolvane/provision/";
    url += domain;
    url += ".cfg";
    return url;
}

void updateDatabaseSetting(Database& db, std::string_view name, const SqlValue& val) {
    const SqlValue params[] = {val, name};
    if (auto ok = db.execute("UPDATE Settings SET Val = ? WHERE Name = ?", params); !ok) {
        printLine("Error updating setting: " + ok.error().message);
    }
}

void updateTab(Database& db, std::string_view name, std::int64_t val) {
    if (auto ok = db.execute("UPDATE Tab SET Enabled = ? WHERE Name = ?", {val, name}); !ok) {
        printLine("Error updating setting: " + ok.error().message);
    }
}

void updateDatabaseCodecs(Database& db, const Codecs& codecs) {
    if (auto ok = db.execute("UPDATE Codec SET Enabled = 0 WHERE Enabled = 1"); !ok) {
        printLine("Error clearing enabled codecs: " + ok.error().message);
    }
    for (const std::string* name :
         {&codecs.Codec1, &codecs.Codec2, &codecs.Codec3, &codecs.Codec4}) {
        if (name->empty()) {
            continue;
        }
        if (auto ok = db.execute("UPDATE Codec SET Enabled = 1 WHERE Name = ?", {*name}); !ok) {
            printLine("Error updating codec '" + *name + "': " + ok.error().message);
        }
    }
    printLine("Codecs updated successfully.");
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

void updateDatabase(const Config& config, const ResponseData& data) {
    auto programFolder = getExecutablePath();
    if (!programFolder) {
        updateStatus(noProgramFolderMessage);
        return;
    }
    updateDatabase(*programFolder, config, data);
}

void updateDatabase(const std::filesystem::path& programFolder, const Config& config,
                    const ResponseData& data) {
    updateStatus("Establishing connection to Tolvane database");
    auto db = createDatabaseConnection(programFolder, "Config.sqlite");
    if (!db) {
        printLine("Error creating database connection: " + db.error().message);
        return;
    }

    const std::string serverURL = provisioningServerURL(config.Domain);
    for (const SettingValue& setting : settingValues(config, data, serverURL)) {
        updateDatabaseSetting(*db, setting.Name, setting.Val);
    }
    updateStatus("Updated Tolvane settings");

    updateDatabaseCodecs(*db, data.Codecs);
    updateStatus("Updated Tolvane codec settings");

    updateBLF(*db, data);
    updateTab(*db, "Browser", 0);
    updateStatus("Updating Tolvane BLF fields");
    db->close();
}

}  // namespace tolvane
