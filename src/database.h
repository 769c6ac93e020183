// The softphone's SQLite databases: one connection per writer, and the settings writer of
// "Config.sqlite".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config.h"
#include "error.h"
#include "response.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane {

// One bound parameter: a text or a 64-bit whole number. A text only views the caller's bytes,
// which must live until the statement has run; a temporary string is refused at compile time,
// since it would be gone before then.
struct SqlValue {
    SqlValue(std::string_view text) : value(text) {}
    SqlValue(const std::string& text) : value(std::string_view(text)) {}
    SqlValue(std::string&&) = delete;
    SqlValue(const char* text) : value(std::string_view(text)) {}
    SqlValue(std::int64_t number) : value(number) {}
    SqlValue(int number) : value(std::int64_t{number}) {}

    std::variant<std::string_view, std::int64_t> value;
};

struct ConnectionCloser {
    void operator()(sqlite3* connection) const noexcept;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
};

// An open database: one connection in autocommit mode, so every statement commits by itself
// unless a writer opens a transaction. Statements are prepared once per SQL text and reused for
// the life of the handle.
class Database {
public:
    Database() = default;
    explicit Database(std::unique_ptr<sqlite3, ConnectionCloser> connection);

    // Runs one statement with positional parameters; rows it returns are passed over.
    Status execute(std::string_view sql, std::span<const SqlValue> params = {});
    Status execute(std::string_view sql, std::initializer_list<SqlValue> params) {
        return execute(sql, std::span(params.begin(), params.size()));
    }

    // Opens a write transaction with BEGIN IMMEDIATE, which takes the write lock at once: a lock
    // held by the softphone is waited out (the busy time-out) or refused here, before anything is
    // written, rather than by the first statement halfway into the work.
    Status begin();
    // Commits the transaction. When that fails (a reader holding the file past the busy
    // time-out) the transaction is rolled back, so the old rows stay.
    Status commit();
    void rollback();
    // True inside a transaction. A failed statement normally undoes only itself, but a full disk,
    // an I/O error, lack of memory or a ROLLBACK conflict can make SQLite undo the whole
    // transaction: this turns false then.
    bool inTransaction() const;

    // Finalizes the statements and closes the connection, rolling back an open transaction; the
    // destructor does the same.
    void close();

    bool isOpen() const { return connection_ != nullptr; }

private:
    using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
    Result<sqlite3_stmt*> statementFor(std::string_view sql);

    // Declared first so that it is closed after every statement has been finalized.
    std::unique_ptr<sqlite3, ConnectionCloser> connection_;
    // A writer runs a handful of distinct statements, so a short list beats a hash map.
    std::vector<std::pair<std::string, StatementPtr>> statements_;
};

// Opens `filename` in `folderPath` for reading and writing (created when missing), with a
// 5-second busy time-out and locking and synchronous mode NORMAL. The connection is made at
// once, so a missing folder or a file that is not a database fails here.
Result<Database> createDatabaseConnection(const std::filesystem::path& folderPath,
                                          std::string_view filename);

// Rebuilds a table from scratch inside one write transaction, so that a reader sees the old rows
// or the new ones and an interrupted run leaves the old ones. `rebuild` reports each failed
// statement itself and goes on; it returns an error only when that error undid the whole
// transaction, and then stops. A failed begin skips the rebuild ("Error starting <what> update:
// %v"); a failed commit, or a transaction undone midway, leaves the old rows ("Error saving
// <what>: %v").
void rebuildInTransaction(Database& db, std::string_view what,
                          const std::function<Status()>& rebuild);

// Writes the answer's settings, codecs, BLF pages and keys and the browser tab into
// "Config.sqlite" in the program folder. Every failure is reported; nothing stops the writer.
void updateDatabase(const Config& config, const ResponseData& data);
void updateDatabase(const std::filesystem::path& programFolder, const Config& config,
                    const ResponseData& data);

void updateDatabaseSetting(Database& db, std::string_view name, const SqlValue& val);
void updateTab(Database& db, std::string_view name, std::int64_t val);
void updateDatabaseCodecs(Database& db, const Codecs& codecs);

// The address the softphone polls for its own provisioning file.
std::string provisioningServerURL(std::string_view domain);

inline constexpr std::string_view noProgramFolderMessage =
    "Error: could not find the path where which this application is located";

}  // namespace tolvane
