// The database writers against the same statements run by a bare loop on the SQLite C API:
// a 2,000-entry phonebook into AddressBook.sqlite and 500 BLF keys into Config.sqlite. The
// figure line compares against a bare loop with the same two transactions; the line above it
// against the old statement-by-statement loop, where every statement commits (and syncs) by
// itself.
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench.h"
#include "softphone.h"
#include "softphone/blf.h"
#include "softphone/phonebook.h"
#include "softphone/reporting.h"
#include "softphone/sqlite.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

constexpr int phonebookEntries = 2000;
constexpr int blfKeys = 500;
// A run in two transactions takes tens of milliseconds, so many rounds settle the noise of a
// shared machine; the statement-by-statement loop syncs every statement (seconds a run) and is
// timed in a few of them.
constexpr int rounds = 31;
constexpr int oldLoopEvery = 15;  // rounds 0, 15 and 30
// Deletes, then one insert per page, key and contact.
constexpr int statementsPerRun = 1 + phonebookEntries + 2 + 4 + blfKeys;

ResponseData makeAnswer() {
    ResponseData data;
    for (int i = 1; i <= phonebookEntries; ++i) {
        std::string n = std::to_string(i);
        data.Phonebook.push_back({n,
                                  {"Name " + n, "Second " + n, "Quorvan", "+31 10 555 " + n,
                                   "Sales", i % 3 == 0 ? "" : "06-5550" + n}});
    }
    const char* pages[] = {"monitor", "mobile", "phonebook", "personal"};
    for (const char* page : pages) {
        BLFPage entries;
        for (int i = 0; i < blfKeys / 4; ++i) {
            std::string n = std::to_string(i);
            entries.push_back({page + n, {"Key " + n, "Line " + n, "2" + n, i % 2}});
        }
        data.BLF.push_back({page, std::move(entries)});
    }
    return data;
}

void runOurs(const fs::path& folder, const ResponseData& data) {
    tolvane::bench::QuietStdout quiet;
    updatePhonebook(folder, data);
    auto db = createDatabaseConnection(folder, "Config.sqlite");
    if (!db) {
        std::abort();
    }
    // In a transaction of its own, as the settings writer runs it inside its one.
    auto transaction = Transaction::begin(*db);
    if (!transaction || !updateBLF(*db, data) || !transaction->commit()) {
        std::abort();
    }
}

// The baselines: the same statements and connection settings, each statement prepared once; the
// two rebuilds either each in one BEGIN IMMEDIATE ... COMMIT, as ours, or statement by statement.
struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct Finalizer {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

Connection openBare(const fs::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    Connection db(raw);
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_exec(raw, "PRAGMA locking_mode = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return db;
}

Statement prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        std::abort();
    }
    return Statement(raw);
}

void text(sqlite3_stmt* s, int index, const std::string& value) {
    sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

void run(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) {
        std::abort();
    }
    sqlite3_reset(s);
}

enum class Commits { PerRebuild, PerStatement };

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::abort();
    }
}

void runBaseline(const fs::path& folder, const ResponseData& data, Commits commits) {
    const bool transactions = commits == Commits::PerRebuild;
    {
        Connection db = openBare(folder / "AddressBook.sqlite");
        if (transactions) {
            exec(db.get(), "BEGIN IMMEDIATE");
        }
        Statement clear = prepare(db.get(), clearContactsSQL);
        run(clear.get());
        Statement insert = prepare(db.get(), insertContactSQL);
        const std::string empty, mobile = "Mobile";
        for (const auto& [key, entry] : data.Phonebook) {
            std::int64_t id = 0;
            std::from_chars(key.data(), key.data() + key.size(), id);
            sqlite3_bind_int64(insert.get(), 1, id);
            text(insert.get(), 2, entry.Name);
            text(insert.get(), 3, entry.SecondName);
            text(insert.get(), 4, entry.Company);
            text(insert.get(), 5, entry.PhoneNumber);
            text(insert.get(), 6, entry.Department);
            text(insert.get(), 7, empty);
            text(insert.get(), 8, empty);
            text(insert.get(), 9, empty);
            text(insert.get(), 10, mobile);
            text(insert.get(), 11, entry.MobileNumber);
            for (int column = 12; column <= 19; ++column) {
                text(insert.get(), column, empty);
            }
            run(insert.get());
        }
        if (transactions) {
            exec(db.get(), "COMMIT");
        }
    }
    Connection db = openBare(folder / "Config.sqlite");
    if (transactions) {
        exec(db.get(), "BEGIN IMMEDIATE");
    }
    // The writer's own statements and rows, bound through the C API.
    Statement clearKeys = prepare(db.get(), clearBLFKeysSQL);
    run(clearKeys.get());
    Statement clearPages = prepare(db.get(), clearBLFPagesSQL);
    run(clearPages.get());
    Statement page = prepare(db.get(), insertBLFPageSQL);
    Statement key = prepare(db.get(), insertBLFKeySQL);
    const std::vector<BLFPageLayout> layouts = blfPageLayouts(data.BLF);
    std::int64_t number = 0;
    std::string label;
    for (std::size_t index = 0; index < data.BLF.size(); ++index) {
        const BLFPageLayout& layout = layouts[index];
        sqlite3_bind_int64(page.get(), 1, layout.ID);
        sqlite3_bind_text(page.get(), 2, layout.Name.data(), static_cast<int>(layout.Name.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(page.get(), 3, 1);
        run(page.get());
        for (const auto& [entryKey, entry] : data.BLF[index].second) {
            const BLFKeyRow row = blfKeyRow(++number, layout, entry, label);
            for (std::size_t column = 0; column < row.size(); ++column) {
                const int at = static_cast<int>(column + 1);
                if (const auto* value = std::get_if<std::string_view>(&row[column].value)) {
                    sqlite3_bind_text(key.get(), at, value->data(), static_cast<int>(value->size()),
                                      SQLITE_STATIC);
                } else {
                    sqlite3_bind_int64(key.get(), at, std::get<std::int64_t>(row[column].value));
                }
            }
            run(key.get());
        }
    }
    if (transactions) {
        exec(db.get(), "COMMIT");
    }
}

}  // namespace

int main() {
    // TMPDIR chooses the disk; on a RAM disk only the CPU cost is left.
    std::string pattern = (fs::temp_directory_path() / "zel-tolvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path root = pattern;
    // Both sides write the same files: each run first empties the tables it fills, and the
    // files' place on the disk weighs on every commit's sync.
    const fs::path folder = root;
    if (auto ok = test::createSoftphoneFolder(folder); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().message.c_str());
        return 1;
    }
    const ResponseData data = makeAnswer();

    auto ours = [&] { runOurs(folder, data); };
    auto baseline = [&] { runBaseline(folder, data, Commits::PerRebuild); };
    auto oldLoop = [&] { runBaseline(folder, data, Commits::PerStatement); };

    // Alternating rounds, as bench::compare runs them, with the old loop as a third contestant.
    const bench::RoundsWithOld times =
        bench::roundsWithOld(rounds, oldLoopEvery, ours, baseline, oldLoop);

    std::printf("writers: %d statements per run (%d contacts, %d BLF keys), %d rounds\n",
                statementsPerRun, phonebookEntries, blfKeys, rounds);
    bench::printRoundsWithOld("writers", times, statementsPerRun);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
