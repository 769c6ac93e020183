// The language writer against a bare loop on the SQLite C API: a table of 5 languages × 500
// terms written into Language.sqlite, one UPDATE per term, the whole table in one transaction on
// both sides. The line above the figure compares with the same loop committing statement by
// statement, as the writer once did; the disk syncs of one run are counted where SQLite asks for
// them, since this machine's disk may answer a sync from its cache.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "softphone.h"
#include "softphone/language.h"
#include "softphone/reporting.h"
#include "softphone/sqlite.h"
#include "sync_count.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

constexpr int termCount = 500;
const char* const languages[] = {"English", "Dutch", "German", "French", "Spanish"};
constexpr int statementsPerRun = termCount * static_cast<int>(std::size(languages));
// The median of many alternating rounds settles the noise of a shared machine. The
// statement-by-statement loop syncs every statement (seconds a run on a real disk) and is timed
// in a few of them.
constexpr int rounds = 15;
constexpr int oldLoopEvery = 7;  // rounds 0, 7 and 14

std::string termName(int i) {
    return "Term " + std::to_string(i);
}

// Two versions of the table, with different texts: SQLite leaves a row that an UPDATE would not
// change untouched (no write, no sync), so every run writes the version the previous run did not.
LanguageData makeTable(std::string_view version) {
    LanguageData data;
    for (const char* language : languages) {
        OrderedMap<std::string> terms;
        for (int i = 0; i < termCount; ++i) {
            terms.emplace_back(termName(i), std::string(language) + " text " + std::to_string(i) +
                                                std::string(version));
        }
        data.emplace_back(language, std::move(terms));
    }
    return data;
}

// The fixture's Language.sqlite with two more language columns and a row for every term.
Status makeDatabase(const fs::path& folder) {
    if (auto ok = test::createSoftphoneDatabase(folder, "Language.sqlite"); !ok) {
        return ok;
    }
    std::string sql =
        "ALTER TABLE Translate_Config ADD COLUMN French TEXT;"
        "ALTER TABLE Translate_Config ADD COLUMN Spanish TEXT;"
        "BEGIN;";
    for (int i = 0; i < termCount; ++i) {
        sql += "INSERT INTO Translate_Config (Term) VALUES ('" + termName(i) + "');";
    }
    sql += "COMMIT;";
    return test::runSQL(folder / "Language.sqlite", sql);
}

void runOurs(const fs::path& folder, const LanguageData& data) {
    bench::QuietStdout quiet;
    auto db = createDatabaseConnection(folder, "Language.sqlite");
    if (!db) {
        std::abort();
    }
    writeLanguageData(*db, data);
}

// The baseline: the same connection settings and statements, each prepared once per language.
struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct Finalizer {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

enum class Commits { Once, PerStatement };

void runBaseline(const fs::path& folder, const LanguageData& data, Commits commits) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2((folder / "Language.sqlite").c_str(), &raw,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_exec(raw, "PRAGMA locking_mode = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    if (commits == Commits::Once) {
        sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    for (const auto& [language, terms] : data) {
        // The bench's language names hold no quotes.
        std::string sql = "UPDATE Translate_Config SET \"" + language + "\" = ? WHERE Term = ?";
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
            std::abort();
        }
        std::unique_ptr<sqlite3_stmt, Finalizer> statement(prepared);
        for (const auto& [term, text] : terms) {
            sqlite3_bind_text(prepared, 1, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(prepared, 2, term.data(), static_cast<int>(term.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(prepared) != SQLITE_DONE) {
                std::abort();
            }
            sqlite3_reset(prepared);
        }
    }
    if (commits == Commits::Once && sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr)) {
        std::abort();
    }
}

// Our writer reports failures instead of stopping, and the benchmark silences it: check once that
// it wrote every text, so that it is never timed while failing fast.
bool wroteEverything(const fs::path& folder) {
    for (const char* language : languages) {
        std::string sql = "SELECT count(*) FROM Translate_Config WHERE \"" + std::string(language) +
                          "\" = '" + language + " text ' || substr(Term, 6)";
        auto rows = test::queryRows(folder / "Language.sqlite", sql);
        if (!rows || rows->at(0).at(0) != std::to_string(termCount)) {
            std::fprintf(stderr, "%s: not every term was written\n", language);
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    // TMPDIR chooses the disk; on a RAM disk only the CPU cost is left.
    std::string pattern = (fs::temp_directory_path() / "zel-tolvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    // Both sides write the same file, so the file's place on the disk weighs on both alike.
    if (auto ok = makeDatabase(folder); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().message.c_str());
        return 1;
    }
    const LanguageData tables[] = {makeTable(""), makeTable(" (new)")};
    runOurs(folder, tables[0]);
    if (!wroteEverything(folder)) {
        return 1;
    }
    int runs = 1;
    auto next = [&]() -> const LanguageData& { return tables[runs++ % 2]; };
    auto ours = [&] { runOurs(folder, next()); };
    auto baseline = [&] { runBaseline(folder, next(), Commits::Once); };
    auto oldLoop = [&] { runBaseline(folder, next(), Commits::PerStatement); };

    // The syncs of one run of each, counted before the timed rounds.
    if (syncCountInstall() != SQLITE_OK) {
        return 1;
    }
    auto syncsOf = [](const std::function<void()>& work) {
        long before = syncCount();
        work();
        return syncCount() - before;
    };
    const long oursSyncs = syncsOf(ours);
    const long baselineSyncs = syncsOf(baseline);
    const long oldSyncs = syncsOf(oldLoop);

    // Alternating rounds, as bench::compare runs them, with the old loop as a third contestant.
    const bench::RoundsWithOld times =
        bench::roundsWithOld(rounds, oldLoopEvery, ours, baseline, oldLoop);

    std::printf("language: %d statements per run (%zu languages x %d terms), %d rounds\n",
                statementsPerRun, std::size(languages), termCount, rounds);
    std::printf(
        "language: disk syncs of one run: ours %ld, bare loop in one transaction %ld, "
        "statement-by-statement loop %ld\n",
        oursSyncs, baselineSyncs, oldSyncs);
    bench::printRoundsWithOld("language", times, statementsPerRun);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
