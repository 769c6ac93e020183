// Builds the softphone fixture with the bare SQLite C API, independent of the code under test.
#include "softphone.h"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/files.h"

namespace tolvane::test {

namespace fs = std::filesystem;

namespace {

// Creates the fixture databases from the sections of the schema file, runs and queries SQL on
// them, and offers two ways to interfere with a database in use: an SQL function that calls back
// into the test, and a thread that holds a lock. Work on a file goes through a connection of its
// own from open(), closed when the work ends, so results pass from one step to the next through
// the files. Failures come back as Result or Status values, and HeldLock leaves its outcome in ok.
constexpr std::string_view fileMarker = "-- file: ";

struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

Result<Connection> open(const fs::path& file, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(pathToUtf8(file).c_str(), &raw, flags, nullptr);
    // SQLite usually hands out a connection even when opening fails, and it must still be closed,
    // so it gets its owner before rc is checked. It is null when memory ran out, hence
    // sqlite3_errstr.
    Connection db(raw);
    if (rc != SQLITE_OK) {
        return fail(file.string() + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    return db;
}

// schema.sql split at its "-- file:" lines: file name, then that database's SQL.
Result<std::vector<std::pair<std::string, std::string>>> schemaSections() {
    std::ifstream in(TOLVANE_SCHEMA_FILE);
    if (!in) {
        return fail(std::string("cannot read ") + TOLVANE_SCHEMA_FILE);
    }
    std::vector<std::pair<std::string, std::string>> sections;
    std::string line;
    while (std::getline(in, line)) {
        // "-- file: a.db" opens a section named "a.db"; the lines up to the next marker are its
        // SQL, and lines before the first marker are dropped.
        if (line.starts_with(fileMarker)) {
            sections.emplace_back(line.substr(fileMarker.size()), "");
        } else if (!sections.empty()) {
            sections.back().second += line;
            // getline removed the newline; without it an SQL "--" comment would swallow the next
            // line.
            sections.back().second += '\n';
        }
    }
    return sections;
}

}  // namespace

std::vector<std::string> softphoneDatabaseNames() {
    std::vector<std::string> names;
    if (auto sections = schemaSections()) {
        for (const auto& section : *sections) {
            names.push_back(section.first);
        }
    }
    return names;
}

Status runSQL(const fs::path& file, std::string_view sql) {
    auto db = open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) {
        return std::unexpected(db.error());
    }
    std::string text(sql);
    char* message = nullptr;
    // Stops at the first statement that fails; earlier ones stay in effect unless sql wraps them
    // in a transaction. The copy supplies the closing NUL that a string_view may lack.
    if (sqlite3_exec(db->get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        return fail(file.string() + ": " + error);
    }
    return {};
}

Status createSoftphoneDatabase(const fs::path& folder, std::string_view filename) {
    auto sections = schemaSections();
    if (!sections) {
        return std::unexpected(sections.error());
    }
    for (const auto& [name, sql] : *sections) {
        if (name == filename) {
            std::error_code ec;
            // Keeps the SQL from running on top of an earlier database. With ec, remove does not
            // throw, and a file that is not there is no error.
            fs::remove(folder / name, ec);
            return runSQL(folder / name, sql);
        }
    }
    return fail("no database named " + std::string(filename) + " in the fixture");
}

Status createSoftphoneFolder(const fs::path& folder) {
    for (const std::string& name : softphoneDatabaseNames()) {
        if (auto ok = createSoftphoneDatabase(folder, name); !ok) {
            return ok;
        }
    }
    return {};
}

Result<Rows> queryRows(const fs::path& file, std::string_view sql) {
    auto db = open(file, SQLITE_OPEN_READONLY);
    if (!db) {
        return std::unexpected(db.error());
    }
    sqlite3_stmt* raw = nullptr;
    // Compiles only the first statement in sql. Its owner is declared after db, so it is finalized
    // before the connection closes.
    int rc = sqlite3_prepare_v2(db->get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, Finalizer> statement(raw);
    if (rc != SQLITE_OK) {
        return fail(sqlite3_errmsg(db->get()));
    }
    Rows rows;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
            const unsigned char* text = sqlite3_column_text(statement.get(), column);
            // Values come back as text, so the number 42 gives "42", and an SQL NULL looks the
            // same as the text 'NULL'.
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
    }
    // Only SQLITE_DONE is a complete result; rows read before an error are discarded.
    if (rc != SQLITE_DONE) {
        return fail(sqlite3_errmsg(db->get()));
    }
    return rows;
}

namespace {

// One callback for the whole process: a second MidWriteHook replaces it, and the end of either
// clears it.
std::function<void()> midWriteCall;

void midWrite(sqlite3_context* context, int, sqlite3_value**) {
    if (midWriteCall) {
        midWriteCall();
    }
    sqlite3_result_null(context);
}

// SQLite calls this for each connection opened while the hook is registered, which gives that
// connection a midWrite() without arguments.
int registerMidWrite(sqlite3* db, const char**, const sqlite3_api_routines*) {
    return sqlite3_create_function_v2(db, "midWrite", 0, SQLITE_UTF8, nullptr, midWrite, nullptr,
                                      nullptr, nullptr);
}

// sqlite3_auto_extension takes the entry point as a plain function pointer of another type.
using EntryPoint = void (*)();
EntryPoint midWriteEntry() {
    return reinterpret_cast<EntryPoint>(registerMidWrite);
}

}  // namespace

MidWriteHook::MidWriteHook(std::function<void()> onCall) {
    midWriteCall = std::move(onCall);
    // Connections that are already open do not get the function, so the hook must exist before the
    // code under test opens its database.
    sqlite3_auto_extension(midWriteEntry());
}

MidWriteHook::~MidWriteHook() {
    sqlite3_cancel_auto_extension(midWriteEntry());
    // Connections opened under the hook keep the function; from here on it just returns NULL.
    midWriteCall = nullptr;
}

// The holder thread owns the connection for its whole life. The constructor waits for its report,
// so on return either the lock is held or ok says why not.
HeldLock::HeldLock(const fs::path& file, Kind kind, std::string_view sql,
                   std::chrono::milliseconds longest) {
    std::promise<Status> taken;
    std::future<Status> takenResult = taken.get_future();
    holder_ = std::thread(
        [file, kind, text = std::string(sql), longest, &taken, release = release_.get_future()] {
            auto db = open(file, SQLITE_OPEN_READWRITE);
            if (!db) {
                taken.set_value(std::unexpected(db.error()));
                return;
            }
            // A read transaction keeps its shared lock from its first read until it ends.
            std::string begin = kind == Kind::Read    ? "BEGIN; SELECT count(*) FROM sqlite_schema;"
                                : kind == Kind::Write ? "BEGIN IMMEDIATE;"
                                                      : "BEGIN EXCLUSIVE;";
            // Outside WAL mode, IMMEDIATE still lets others read while EXCLUSIVE shuts them out.
            // text runs inside the same transaction, so what it changes stays uncommitted while
            // the lock is held.
            if (sqlite3_exec(db->get(), (begin + text).c_str(), nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
                taken.set_value(fail(file.string() + ": " + sqlite3_errmsg(db->get())));
                return;
            }
            taken.set_value(Status{});
            // Ends at release() or after `longest`, whichever comes first.
            release.wait_for(longest);
            // A commit can fail while another connection is still reading; the rollback then gives
            // up the lock.
            if (sqlite3_exec(db->get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_exec(db->get(), "ROLLBACK", nullptr, nullptr, nullptr);
            }
        });
    ok = takenResult.get();
}

void HeldLock::release() {
    // The promise can be set only once. After the join the thread is no longer joinable, so a
    // second call, such as the destructor's, does nothing.
    if (holder_.joinable()) {
        release_.set_value();
        holder_.join();
    }
}

HeldLock::~HeldLock() {
    release();
}

}  // namespace tolvane::test
