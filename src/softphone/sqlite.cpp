// The SQLite connection behind every writer: opening, statements, transactions and the rule for a
// failed statement.
#include "softphone/sqlite.h"

#include <sqlite3.h>

#include "platform/files.h"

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
    transactionOpen_ = false;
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
    return run(sql, params, nullptr);
}

Result<std::int64_t> Database::queryNumber(std::string_view sql, std::span<const SqlValue> params) {
    std::int64_t first = 0;
    if (Status ran = run(sql, params, &first); !ran) {
        return std::unexpected(ran.error());
    }
    return first;
}

Status Database::run(std::string_view sql, std::span<const SqlValue> params,
                     std::int64_t* firstNumber) {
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
        bool firstRow = true;
        do {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW && firstRow && firstNumber != nullptr) {
                *firstNumber = sqlite3_column_int64(stmt, 0);
            }
            firstRow = firstRow && rc != SQLITE_ROW;
        } while (rc == SQLITE_ROW);
    }
    // Read the message before the reset, which may replace it.
    Status result = check(connection_.get(), rc);
    sqlite3_reset(stmt);
    return result;
}

bool Database::inTransaction() const {
    return connection_ != nullptr && sqlite3_get_autocommit(connection_.get()) == 0;
}

bool Database::transactionUndone() const {
    return transactionOpen_ && !inTransaction();
}

Result<Transaction> Transaction::begin(Database& db) {
    if (Status begun = db.execute("BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(begun.error());
    }
    db.transactionOpen_ = true;
    return Transaction(db);
}

Transaction::~Transaction() {
    rollback();
}

Status Transaction::commit() {
    if (db_ == nullptr) {
        return fail("sql: transaction has already ended");
    }
    Status committed = db_->transactionUndone() ? fail("sql: the transaction was rolled back")
                                                : db_->execute("COMMIT");
    rollback();
    return committed;
}

void Transaction::rollback() {
    if (db_ == nullptr) {
        return;
    }
    // Nothing to undo after a commit, or when SQLite has already rolled the transaction back.
    if (db_->inTransaction()) {
        (void)db_->execute("ROLLBACK");
    }
    db_->transactionOpen_ = false;
    db_ = nullptr;
}

void Database::noteSkippedFailure(const Error& error) {
    if (skippedFailures_++ == 0) {
        firstSkipped_ = error;
    }
}

Result<Database> openDatabase(const std::filesystem::path& folderPath, std::string_view filename) {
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
    // here rather than at the writer's first statement. FULL, because NORMAL syncs a rollback
    // journal's header and its pages together: a power cut during that one sync can leave a hot
    // journal whose header names pages that never reached the disk, and rolling it back then
    // damages the softphone's database. FULL costs one more sync per transaction, and each
    // database gets one transaction per cycle.
    for (const char* pragma : {"PRAGMA locking_mode = NORMAL", "PRAGMA synchronous = FULL"}) {
        rc = sqlite3_exec(connection.get(), pragma, nullptr, nullptr, nullptr);
        if (auto ok = check(connection.get(), rc); !ok) {
            return fail("failed to connect to database: ", ok.error());
        }
    }

    return Database(std::move(connection));
}

}  // namespace tolvane
