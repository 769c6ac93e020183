// The SQLite layer under every database writer: one connection per database, bound values,
// statements prepared once, and write transactions that undo themselves unless committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"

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

// An open database: one connection, in autocommit mode unless a Transaction is open on it.
// Statements are prepared once per SQL text and reused for the life of the handle.
class Database {
public:
    Database() = default;
    explicit Database(std::unique_ptr<sqlite3, ConnectionCloser> connection);

    // Runs one statement with positional parameters; rows it returns are passed over. Inside a
    // transaction a failed statement undoes only its own changes (SQLite's statement rollback),
    // exactly as much as it would have undone committing by itself.
    Status execute(std::string_view sql, std::span<const SqlValue> params = {});
    Status execute(std::string_view sql, std::initializer_list<SqlValue> params) {
        return execute(sql, std::span(params.begin(), params.size()));
    }

    // Runs a query and gives the first column of its first row as a whole number; 0 when it
    // gives no row.
    Result<std::int64_t> queryNumber(std::string_view sql, std::span<const SqlValue> params);

    // True when a Transaction was open and SQLite has undone it by itself: a full disk, an I/O
    // error, lack of memory or a trigger's RAISE(ROLLBACK) can do that. What follows would
    // commit statement by statement, so the writer must stop.
    bool transactionUndone() const;

    // Finalizes the statements and closes the connection, rolling back an open transaction; the
    // destructor does the same.
    void close();

    bool isOpen() const { return connection_ != nullptr; }

    // The failed statements a writer reported and went on past (reportFailure), and the first
    // one's error: at its end the writer still says that not everything was written.
    int skippedFailures() const { return skippedFailures_; }
    const Error* firstSkippedFailure() const { return firstSkipped_ ? &*firstSkipped_ : nullptr; }
    void noteSkippedFailure(const Error& error);

private:
    friend class Transaction;
    using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
    Result<sqlite3_stmt*> statementFor(std::string_view sql);
    Status run(std::string_view sql, std::span<const SqlValue> params, std::int64_t* firstNumber);
    bool inTransaction() const;

    // Declared first so that it is closed after every statement has been finalized.
    std::unique_ptr<sqlite3, ConnectionCloser> connection_;
    // A writer runs a handful of distinct statements, so a short list beats a hash map.
    std::vector<std::pair<std::string, StatementPtr>> statements_;
    bool transactionOpen_ = false;
    int skippedFailures_ = 0;
    std::optional<Error> firstSkipped_;
};

// A write transaction on one handle, rolled back when it goes out of scope uncommitted, so that
// every early way out of a writer leaves the old rows.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once: a lock held by the softphone is waited out
    // (the busy time-out) or refused here, before anything is written, rather than by the first
    // statement halfway into the work.
    static Result<Transaction> begin(Database& db);

    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // Commits. When that fails (a reader holding the file past the busy time-out), or SQLite has
    // already undone the transaction, it is rolled back and the old rows stay.
    Status commit();

private:
    explicit Transaction(Database& db) : db_(&db) {}
    void rollback();

    Database* db_;
};

// Opens `filename` in `folderPath` for reading and writing (created when missing), with a
// 5-second busy time-out, locking mode NORMAL and synchronous mode FULL (the journal mode stays
// whatever the file has: the softphone shares it). The connection is made at
// once, so a missing folder or a file that is not a database fails here. Reports nothing: the
// writers' own opening, with its messages, is createDatabaseConnection (reporting.h).
Result<Database> openDatabase(const std::filesystem::path& folderPath, std::string_view filename);

}  // namespace tolvane
