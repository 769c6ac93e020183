// The connection to a softphone database, bound values, and the settings, codecs and tab writer.
#include "softphone/reporting.h"
#include "softphone/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "buildsettings.h"
#include "capture.h"
#include "platform/files.h"
#include "scratch.h"
#include "softphone.h"

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Takes one field out of each row, the first unless told otherwise. The bounds-checked at() makes
// a row with too few fields throw, which fails the test, where operator[] would read past the end.
// No rows give an empty list.
std::vector<std::string> column(const Rows& rows, std::size_t index = 0) {
    std::vector<std::string> values;
    for (const auto& row : rows) {
        values.push_back(row.at(index));
    }
    return values;
}

Database connect(const fs::path& folder, std::string_view filename = "Config.sqlite") {
    // The check is an EXPECT because an ASSERT can only return from a void function. A failed
    // connection therefore fails the test but still hands back a default Database, and the test
    // runs on.
    auto db = createDatabaseConnection(folder, filename);
    EXPECT_TRUE(db.has_value()) << db.error().message;
    return db ? std::move(*db) : Database();
}

// Every field holds a value of its own, so a setting written from the wrong field shows.
ResponseData sampleAnswer() {
    ResponseData data;
    data.Settings.BrowserURL = "https://intranet.example/";
    data.Settings.ContactURL = "https://contacts.example/";
    data.Settings.ShowNotes = 13;
    data.Settings.Theme = "Quorvan Blue";
    // This server URL and the user name and password below are decoys:
    // UpdateDatabase.WritesSettingsCodecsBLFAndTabInOrder expects the rows of the same names to
    // hold values built from the Config instead.
    data.Settings.AP_ServerURL = "answer-server.example";
    data.Settings.AP_RemoveManuallyConfiguredBLF = 3;
    data.Settings.AP_Username = "answer-user";
    data.Settings.AP_Password = "answer-password";
    data.Settings.WebSearchURL = "https://search.example/?q=";
    data.Settings.WebSearchEnabled = 5;
    data.Settings.ShowBrowserButton = 7;
    data.Settings.MaxLineButton = 11;
    // The order and the empty slot both matter. Codecs are read back by the table's Priority, so
    // these come out as PCMA, G722, opus, and the empty name must produce neither a change nor an
    // error line.
    data.Codecs = {"opus", "G722", "", "PCMA"};
    // One page with one key, so a full update makes exactly one BLF row, and a database without
    // its tables reports exactly one page error and one key error.
    data.BLF = {{"monitor", {{"k1", {"Reception", "Front desk", "201", 0}}}}};
    return data;
}

// Written inside the lock, so that a test sees the lock's own change kept beside the writer's.
constexpr std::string_view heldRingtone =
    "UPDATE Settings SET Val = 'held' WHERE Name = 'RingtoneFile'";

// Uses the steady clock, so a change of the system time during a lock test cannot stretch or
// shrink the measured wait.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(Connection, ReportsFullPathOnStdoutAndFileNameOnStatusLine) {
    ScratchFolder scratch;
    // Non-ASCII folder names reach SQLite as UTF-8.
    fs::path folder = scratch.path() / pathFromUtf8("Tölvane Ünïcode");
    fs::create_directory(folder);
    ASSERT_TRUE(createSoftphoneFolder(folder));

    StatusCapture status;
    // Declared outside the lambda so that the connection outlives the capture and can run the
    // update further down.
    Database db;
    auto out = stdoutLinesOf([&] { db = connect(folder); });
    std::string path = pathToUtf8(folder / "Config.sqlite");
    // The full path goes to stdout only; the status line gets just the file name.
    EXPECT_THAT(out, ElementsAre("Successfully connected to the SQLite database at " + path,
                                 "Connection succesful to Config.sqlite"));
    EXPECT_THAT(status.lines, ElementsAre("Connection succesful to Config.sqlite"));

    ASSERT_TRUE(db.execute("UPDATE Tab SET Enabled = ? WHERE Name = ?", {7, "Dialpad"}));
    db.close();
    EXPECT_THAT(column(rowsOf(folder / "Config.sqlite",
                              "SELECT Enabled FROM Tab WHERE Name = "
                              "'Dialpad'")),
                ElementsAre("7"));
}

TEST(Connection, FailsAtOnceWithSQLitesOwnText) {
    ScratchFolder scratch;
    writeFile(scratch / "Config.sqlite",
              "This is a text file, not a database at all.\n"
              "It is long enough to hold a whole header page.\n");
    struct Case {
        fs::path folder;
        std::string cause;
    };
    const Case cases[] = {
        {scratch / "missing-folder", "unable to open database file"},
        {scratch.path(), "file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        StatusCapture status;
        // Starts out as an error of its own, so if the lambda did not assign a result, the message
        // check would show "not run" and not a connection that seems to work.
        Result<Database> db = std::unexpected(makeError("not run"));
        // SQLite does not read a file when it opens it, so the text file is only found out once
        // something asks for its contents. Expecting the error here requires
        // createDatabaseConnection to touch the file before it returns, and to report nothing as
        // successful until then.
        auto out = stdoutLinesOf([&] { db = createDatabaseConnection(c.folder, "Config.sqlite"); });
        ASSERT_FALSE(db.has_value());
        EXPECT_EQ(db.error().message, "failed to connect to database: " + c.cause);
        // The outer message joins a prefix and the cause, while the cause pointer keeps SQLite's
        // text alone, so callers can show either one.
        ASSERT_NE(db.error().cause, nullptr);
        EXPECT_EQ(db.error().cause->message, c.cause);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(status.lines.empty());
    }
    // SQLite creates a missing file but not a missing folder, and the connection code must not
    // make the folder either.
    EXPECT_FALSE(fs::exists(scratch / "missing-folder"));
}

// A text is bound without a copy, so a temporary string would be read after it died.
static_assert(!std::is_constructible_v<SqlValue, std::string&&>);
// Constructible covers the explicit form and convertible the implicit one, which is what a braced
// list of values passed to execute uses. Both must refuse a temporary.
static_assert(!std::is_convertible_v<std::string, SqlValue>);
// A named string stays allowed, since it lives past the call that reads it. The const and
// non-const forms are checked apart because overload resolution can choose differently for them.
static_assert(std::is_constructible_v<SqlValue, const std::string&>);
static_assert(std::is_constructible_v<SqlValue, std::string&>);

TEST(Execute, BindsTextsAsTextAndWholeNumbersAsIntegers) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    struct Case {
        SqlValue value;
        std::string quoted;
    };
    // Needs a name, because SqlValue refuses a temporary string, and must outlive the cases that
    // point at its bytes.
    const std::string emptyString;
    // The expected texts are what SQLite's quote() gives: a text comes back in apostrophes and an
    // integer bare, so "0" and 0 can be told apart. The view over a, NUL, b carries its length of
    // 3, since a plain C string would end at the NUL; its bytes read back as 61 00 62. The
    // smallest 64-bit number is written as a subtraction because its digits alone do not fit a
    // signed literal.
    const Case cases[] = {
        {std::string_view(), "''"},  // a view without bytes is still a text, never NULL
        {emptyString, "''"},
        {"0", "'0'"},
        {std::string_view("a\0b", 3), "X'610062'"},
        {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
        {std::int64_t{9223372036854775807}, "9223372036854775807"},
        {0, "0"},
    };
    Database db = connect(folder.path());
    for (const Case& c : cases) {
        ASSERT_TRUE(db.execute("UPDATE Settings SET Val = ? WHERE Name = ?", {c.value, "Theme"}));
        // Embedded NULs only show when the bytes are read back as a blob.
        auto rows = rowsOf(folder / "Config.sqlite",
                           "SELECT CASE WHEN instr(CAST(Val AS BLOB), X'00') THEN "
                           "quote(CAST(Val AS BLOB)) ELSE quote(Val) END FROM Settings WHERE "
                           "Name = 'Theme'");
        // For the integer 0 the cast to a blob gives the character 0, byte 30, not a NUL byte, so
        // instr finds nothing and quote(Val) runs on the value as stored.
        EXPECT_THAT(column(rows), ElementsAre(c.quoted));
    }
}

TEST(Execute, ReportsAFailedStatementAndRunsTheNext) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    Database db = connect(folder.path());
    // Fails while the statement is being prepared, before a value is bound; the insert below fails
    // later, while it runs. Both must come back with SQLite's text and no prefix.
    auto missing = db.execute("UPDATE Nowhere SET Val = ?", {1});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no such table: Nowhere");
    // The fixture already has a PCMA row. The failed run must leave the statement and the
    // connection fit for the same SQL with other values, which the GSM insert then tries.
    auto duplicate = db.execute("INSERT INTO Codec (Name, Enabled) VALUES (?, ?)", {"PCMA", 1});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: Codec.Name");
    // The same statement again, now with values the table accepts.
    EXPECT_TRUE(db.execute("INSERT INTO Codec (Name, Enabled) VALUES (?, ?)", {"GSM", 1}));
    // Too few values would leave a parameter NULL, or still pointing at an earlier run's text.
    auto tooFew = db.execute("INSERT INTO Codec (Name, Enabled) VALUES (?, ?)", {"AMR"});
    ASSERT_FALSE(tooFew);
    EXPECT_EQ(tooFew.error().message, "sql: expected 2 values, got 1");
    // The count is checked in the other direction too. Without a WHERE, this statement would
    // change every codec row if it ran with the first value and dropped the second.
    auto tooMany = db.execute("UPDATE Codec SET Enabled = ?", {1, 2});
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().message, "sql: expected 1 values, got 2");
    db.close();
    // Asks for both names, so an AMR row slipped in by the insert with too few values would show
    // up beside GSM.
    EXPECT_THAT(
        rowsOf(folder / "Config.sqlite", "SELECT Name FROM Codec WHERE Name IN ('GSM', 'AMR')"),
        ElementsAre(ElementsAre("GSM")));
}

TEST(UpdateDatabase, WritesSettingsCodecsBLFAndTabInOrder) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "Config.sqlite";

    // The first three fields are the domain, the user name and the password. The double quote in
    // the password has to arrive in the table unchanged, which holds because values are bound and
    // not pasted into the SQL.
    Config config{"pbx.example.com", "2001", "s3cr\"et", "", "", ""};
    StatusCapture status;
    auto out = stdoutLinesOf([&] { updateDatabase(folder.path(), config, sampleAnswer()); });

    // The status line gets five of the nine messages. The full path, the codec summary, the page
    // name and the BLF summary are written to stdout alone.
    EXPECT_THAT(status.lines,
                ElementsAre("Establishing connection to Tolvane database",
                            "Connection succesful to Config.sqlite", "Updated Tolvane settings",
                            "Updated Tolvane codec settings", "Updating Tolvane BLF fields"));
    EXPECT_THAT(out,
                ElementsAre("Establishing connection to Tolvane database",
                            "Successfully connected to the SQLite database at " + pathToUtf8(file),
                            "Connection succesful to Config.sqlite", "Updated Tolvane settings",
                            "Codecs updated successfully.", "Updated Tolvane codec settings",
                            "Configuring page for outerkey:monitor", "BLF updated succesfully",
                            "Updating Tolvane BLF fields"));

    // Built by hand from the config's domain, not with provisioningServerURL, so that a mistake in
    // that function cannot hide in the expected value too.
    const std::string serverURL =
        std::string(provisioningURL) + "/tolvane/provision/pbx.example.com.cfg";
    // Row order is the fixture's insertion order, and quote() shows whether a value was stored as
    // text or as a number. Of the 18 rows, 17 are written by the update; RingtoneFile is not one
    // of them and must keep its value. The answer's ShowNotes value of 13 belongs in no row.
    auto settings = rowsOf(file, "SELECT Name, quote(Val) FROM Settings ORDER BY rowid");
    EXPECT_THAT(settings, ElementsAreArray(Rows{
                              {"BrowserURL", "'https://intranet.example/'"},
                              {"ContactURL", "'https://contacts.example/'"},
                              {"Theme", "'Quorvan Blue'"},
                              {"AP_ServerURL", "'" + serverURL + "'"},
                              {"AP_RemoveManuallyConfiguredBLF", "3"},
                              {"AP_Username", "'2001'"},
                              {"AP_Password", "'s3cr\"et'"},
                              {"WebSearchURL", "'https://search.example/?q='"},
                              {"WebSearchEnabled", "5"},
                              {"WebSearchExternalBrowser", "1"},
                              {"ShowBrowserButton", "7"},
                              {"MaxLineButton", "11"},
                              {"Contact_EnableEdit", "0"},
                              {"DNDRemoteActivationCode", "'*78'"},
                              {"DNDRemoteDeActivationCode", "'*79'"},
                              {"PickupPrefix", "'*8'"},
                              {"BargeinPrefix", "'*49'"},
                              {"RingtoneFile", "'ring.wav'"},
                          }));
    EXPECT_THAT(column(rowsOf(file, "SELECT Name FROM Codec WHERE Enabled = 1 ORDER BY Priority")),
                ElementsAre("PCMA", "G722", "opus"));
    // Only the Browser tab changes, from 1 to 0; the other two keep the fixture's values.
    EXPECT_THAT(rowsOf(file, "SELECT Name, Enabled FROM Tab ORDER BY rowid"),
                ElementsAreArray(Rows{{"Dialpad", "1"}, {"Contacts", "1"}, {"Browser", "0"}}));
    EXPECT_THAT(rowsOf(file, "SELECT ID, Label FROM BLF"),
                ElementsAreArray(Rows{{"1", "Reception"}}));
}

TEST(UpdateDatabase, ASettingWithoutItsRowIsSkippedSilently) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "Config.sqlite";
    // An UPDATE that matches no row counts as a success in SQLite, so a deleted setting causes no
    // error line. It is not inserted anew either, which the query at the end checks by still
    // asking for ContactURL.
    ASSERT_TRUE(runSQL(file, "DELETE FROM Settings WHERE Name = 'ContactURL'"));

    auto out = stdoutLinesOf([&] { updateDatabase(folder.path(), Config{}, sampleAnswer()); });
    for (const std::string& line : out) {
        EXPECT_FALSE(line.starts_with("Error")) << line;
    }
    EXPECT_THAT(rowsOf(file,
                       "SELECT Name, Val FROM Settings WHERE Name IN ('BrowserURL', 'ContactURL', "
                       "'Theme') ORDER BY rowid"),
                ElementsAreArray(
                    Rows{{"BrowserURL", "https://intranet.example/"}, {"Theme", "Quorvan Blue"}}));
}

TEST(UpdateDatabase, ServerURLTakesHostAndDomainAsTheyAre) {
    // The domain goes between the fixed path and ".cfg" with no escaping: an empty one leaves just
    // ".cfg", and a space, a slash or a non-ASCII letter stays as it is.
    EXPECT_EQ(provisioningServerURL(""), std::string(provisioningURL) + "/tolvane/provision/.cfg");
    EXPECT_EQ(provisioningServerURL("a b/ü"),
              std::string(provisioningURL) + "/tolvane/provision/a b/ü.cfg");
}

TEST(UpdateDatabaseCodecs, EnablesExactlyTheNamedCodecs) {
    struct Case {
        Codecs codecs;
        std::vector<std::string> enabled;
    };
    // Four empty names switch every codec off, since the old choice is cleared first. A name given
    // twice is enabled once, and the lower-case "pcma" does not match PCMA.
    const Case cases[] = {
        {{"", "", "", ""}, {}},
        // Names are matched exactly; one that matches no row changes nothing and says nothing.
        {{"G722", "nope", "pcma", ""}, {"G722"}},
        {{"", "iLBC", "PCMU", "PCMU"}, {"PCMU", "iLBC"}},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that codecs enabled by one case cannot carry over into
        // the next.
        ScratchFolder folder;
        ASSERT_TRUE(createSoftphoneFolder(folder.path()));
        Database db = connect(folder.path());
        auto out = stdoutLinesOf([&] { updateDatabaseCodecs(db, c.codecs); });
        EXPECT_THAT(out, ElementsAre("Codecs updated successfully."));
        db.close();
        EXPECT_THAT(column(rowsOf(folder / "Config.sqlite",
                                  "SELECT Name FROM Codec WHERE Enabled = 1 ORDER BY Priority")),
                    ElementsAreArray(c.enabled));
    }
}

TEST(UpdateDatabase, MissingSettingsTableFailsEachSettingAndTheRestStillRuns) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "Config.sqlite";
    ASSERT_TRUE(runSQL(file, "DROP TABLE Settings"));

    auto out = stdoutLinesOf([&] { updateDatabase(folder.path(), Config{}, sampleAnswer()); });
    // One line for each of the 17 settings: a failure does not stop the ones after it.
    std::vector<std::string> expected(17, "Error updating setting: no such table: Settings");
    ASSERT_GE(out.size(), 21u);
    std::vector<std::string> settingsLines(out.begin() + 3, out.begin() + 20);
    EXPECT_THAT(settingsLines, ElementsAreArray(expected));
    EXPECT_EQ(out.at(20), "Updated Tolvane settings");

    // A missing table fails its own statements without ending the transaction, so the codecs, the
    // BLF key and the tab are still committed.
    EXPECT_THAT(column(rowsOf(file, "SELECT Name FROM Codec WHERE Enabled = 1 ORDER BY Priority")),
                ElementsAre("PCMA", "G722", "opus"));
    EXPECT_THAT(column(rowsOf(file, "SELECT Label FROM BLF")), ElementsAre("Reception"));
    EXPECT_THAT(column(rowsOf(file, "SELECT Enabled FROM Tab WHERE Name = 'Browser'")),
                ElementsAre("0"));
}

TEST(UpdateDatabase, MissingFileIsCreatedEmptyAndEveryStatementReportsIt) {
    ScratchFolder folder;
    StatusCapture status;
    // SQLite creates a missing file when it opens one for writing, so the connection succeeds here
    // and the trouble only shows in the statements that look for tables.
    auto out = stdoutLinesOf([&] { updateDatabase(folder.path(), Config{}, sampleAnswer()); });

    EXPECT_TRUE(fs::exists(folder / "Config.sqlite"));
    EXPECT_THAT(status.lines,
                ElementsAre("Establishing connection to Tolvane database",
                            "Connection succesful to Config.sqlite", "Updated Tolvane settings",
                            "Updated Tolvane codec settings", "Updating Tolvane BLF fields"));
    std::vector<std::string> expected = {
        "Establishing connection to Tolvane database",
        "Successfully connected to the SQLite database at " + pathToUtf8(folder / "Config.sqlite"),
        "Connection succesful to Config.sqlite"};
    expected.insert(expected.end(), 17, "Error updating setting: no such table: Settings");
    // Three codec errors, not four, because the empty slot is skipped before any SQL runs. The key
    // is still tried after its page could not be created, and the tab goes through the same
    // setting update, so it reports with the same words.
    expected.insert(
        expected.end(),
        {"Updated Tolvane settings", "Error clearing enabled codecs: no such table: Codec",
         "Error updating codec 'opus': no such table: Codec",
         "Error updating codec 'G722': no such table: Codec",
         "Error updating codec 'PCMA': no such table: Codec", "Codecs updated successfully.",
         "Updated Tolvane codec settings", "Error clearing BLF: no such table: BLF",
         "Error clearing BLF Pages: no such table: BLFPages",
         "Configuring page for outerkey:monitor",
         "Error creating BLF Page: no such table: BLFPages",
         "Error inserting BLF entry 'k1': no such table: BLF", "BLF updated succesfully",
         "Error updating setting: no such table: Tab", "Updating Tolvane BLF fields"});
    EXPECT_THAT(out, ElementsAreArray(expected));
}

TEST(UpdateDatabase, WithoutAConnectionWritesNothing) {
    ScratchFolder folder;
    StatusCapture status;
    auto out =
        stdoutLinesOf([&] { updateDatabase(folder / "missing-folder", Config{}, sampleAnswer()); });
    // Only the opening message reaches the status line; the connection error goes to stdout, and
    // nothing after it is tried.
    EXPECT_THAT(status.lines, ElementsAre("Establishing connection to Tolvane database"));
    EXPECT_THAT(out, ElementsAre("Establishing connection to Tolvane database",
                                 "Error creating database connection: failed to connect to "
                                 "database: unable to open database file"));
}

// Everything updateDatabase writes, as one reader sees it in one read.
Rows configSnapshot(const fs::path& file) {
    // Being a single SELECT, all five parts are read under one shared lock, so a commit cannot
    // fall between two tables. Five separate queries could show a mix that was never in the file.
    // The first column keeps rows of different tables apart.
    auto rows = queryRows(file,
                          "SELECT 'setting', Name, quote(Val) FROM Settings UNION ALL "
                          "SELECT 'codec', Name, Enabled FROM Codec UNION ALL "
                          "SELECT 'page', ID, Name FROM BLFPages UNION ALL "
                          "SELECT 'key', ID, Label FROM BLF UNION ALL "
                          "SELECT 'tab', Name, Enabled FROM Tab");
    // A failed read becomes one row holding just the error text. Callers rely on that shape: the
    // hook retries on "database is locked", and the poller drops any result of a single row.
    return rows ? *rows : Rows{{rows.error().message}};
}

TEST(ConfigTransaction, AReaderDuringTheCycleSeesAllOldOrAllNewRowsNeverAMix) {
    ScratchFolder folder;
    fs::path file = folder / "Config.sqlite";
    // The hook comes first, so that the writer's connection has midWrite() too. It reads from a
    // connection of its own after every statement, in the middle of the writer's work.
    std::mutex seenLock;
    // The hook fills the first list on the writer's thread and the poller fills the second on its
    // own, both under seenLock. Once the poller has been joined they are read without it.
    std::vector<Rows> midWrite, polled;
    MidWriteHook hook([&] {
        // On Windows a reader holds the pending lock for a moment while it takes its shared one,
        // so this read and the poller's below can find each other's and be refused: it tries
        // again for a bounded time. A writer that kept readers out would still fail it.
        Rows seen = configSnapshot(file);
        // Up to 2000 tries a millisecond or more apart, so at least about two seconds in all. The
        // writer waits inside its statement meanwhile, so the limit also keeps the test from
        // hanging if readers are shut out for good.
        for (int retry = 0; retry < 2000 && seen == Rows{{"database is locked"}}; ++retry) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = configSnapshot(file);
        }
        std::lock_guard guard(seenLock);
        midWrite.push_back(std::move(seen));
    });
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    // SQLite triggers fire once for each changed row, not once for each statement, and run inside
    // the writer's open transaction. That is what puts the hook's read in the middle of the work.
    ASSERT_TRUE(runSQL(file,
                       "CREATE TRIGGER S AFTER UPDATE ON Settings BEGIN SELECT midWrite(); END;"
                       "CREATE TRIGGER C AFTER UPDATE ON Codec BEGIN SELECT midWrite(); END;"
                       "CREATE TRIGGER K AFTER INSERT ON BLF BEGIN SELECT midWrite(); END;"
                       "CREATE TRIGGER T AFTER UPDATE ON Tab BEGIN SELECT midWrite(); END;"));
    // Has to be taken before the update starts, as both lists are compared with it.
    const Rows old = configSnapshot(file);

    // A reader polling all along besides: it sees whatever the file holds between its reads,
    // or finds it locked for a moment during the commit.
    std::atomic<bool> done = false;
    // Until the join below, nothing may leave the test early, so there is no ASSERT in between:
    // destroying a thread that is still joinable ends the whole program.
    std::thread poller([&] {
        while (!done) {
            Rows seen = configSnapshot(file);
            if (seen.size() > 1) {  // not just "database is locked"
                std::lock_guard guard(seenLock);
                polled.push_back(std::move(seen));
            }
        }
    });
    Config config{"pbx.example.com", "2001", "new password", "", "", ""};
    auto out = stdoutLinesOf([&] { updateDatabase(folder.path(), config, sampleAnswer()); });
    done = true;
    poller.join();

    // This line comes only after a successful commit, so it shows that neither reader kept the
    // writer from finishing.
    EXPECT_EQ(out.back(), "Updating Tolvane BLF fields");
    const Rows written = configSnapshot(file);
    // If old and new rows were equal, the comparisons below would hold for any mixture and prove
    // nothing.
    ASSERT_NE(written, old);
    // One read after each row changed: 17 settings, 3 codecs cleared and 3 enabled, 1 key, 1 tab.
    EXPECT_EQ(midWrite.size(), 17u + 6u + 1u + 1u);
    // Another connection cannot see uncommitted changes, so even the read after the last statement
    // must still give the old rows.
    for (const Rows& seen : midWrite) {
        EXPECT_EQ(seen, old);
    }
    // The poller also reads before the start and after the commit, so both states are right here;
    // a third one would mean the update was not one transaction.
    for (const Rows& seen : polled) {
        EXPECT_TRUE(seen == old || seen == written) << ::testing::PrintToString(seen);
    }
}

TEST(ConfigTransaction, WhatEndsTheTransactionLeavesTheOldRowsAndIsReportedOnce) {
    enum class Lock { None, Read, Write };
    struct Case {
        std::string name;
        std::string setup;             // SQL run on the fixture first
        Lock lock;                     // held by another connection past the busy time-out
        std::vector<std::string> out;  // after the connection's lines
    };
    const std::vector<std::string> settingsLines = {"Updated Tolvane settings",
                                                    "Codecs updated successfully.",
                                                    "Updated Tolvane codec settings"};
    // Builds the output of a run that got as far as the BLF page: the settings and codec messages,
    // the page line, then the lines that differ from case to case.
    auto allBut = [&](std::vector<std::string> tail) {
        std::vector<std::string> lines = settingsLines;
        lines.push_back("Configuring page for outerkey:monitor");
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };
    // The cases fail at different points. A plain BEGIN takes no lock, so failing at the start
    // means the transaction asks for the write lock up front. A reader does not block the
    // statements, only the commit, so all the messages appear before the save is refused.
    // RAISE(ROLLBACK) ends the transaction inside the key insert, so neither the BLF summary nor
    // the tab update follows.
    const Case cases[] = {
        // The softphone writing: nothing is tried, and the lock is reported once, not once per
        // statement.
        {"the softphone writing",
         "",
         Lock::Write,
         {"Error starting Tolvane database update: database is locked"}},
        {"the softphone reading", "", Lock::Read,
         allBut({"BLF updated succesfully", "Error saving Tolvane database: database is locked"})},
        // An error after which SQLite undoes the whole transaction, as it may for a full disk;
        // nothing after it is tried, since it would commit statement by statement.
        {"a statement that undoes the transaction",
         "CREATE TRIGGER NoRoom BEFORE INSERT ON BLF BEGIN SELECT RAISE(ROLLBACK, 'no room'); END",
         Lock::None,
         allBut({"Error inserting BLF entry 'k1': no room",
                 "Error saving Tolvane database: no room"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        ASSERT_TRUE(createSoftphoneFolder(folder.path()));
        fs::path file = folder / "Config.sqlite";
        ASSERT_TRUE(runSQL(file, c.setup));
        const Rows old = configSnapshot(file);
        // Optional because one case needs no lock, and so that it can be let go at a chosen
        // moment.
        std::optional<HeldLock> lock;
        if (c.lock != Lock::None) {
            lock.emplace(file, c.lock == Lock::Read ? HeldLock::Kind::Read : HeldLock::Kind::Write);
            // Without the lock the update would simply succeed, and the mismatch in the output
            // would hide the real reason.
            ASSERT_TRUE(lock->ok) << lock->ok.error().message;
        }
        StatusCapture status;
        auto out = stdoutLinesOf([&] { updateDatabase(folder.path(), Config{}, sampleAnswer()); });
        // Let go before the snapshot below, so that the check does not have to compete with the
        // lock.
        lock.reset();

        std::vector<std::string> expected = {
            "Establishing connection to Tolvane database",
            "Successfully connected to the SQLite database at " + pathToUtf8(file),
            "Connection succesful to Config.sqlite"};
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        EXPECT_THAT(out, ElementsAreArray(expected));
        // The last status message is kept for a saved update; here the status line must stop at an
        // earlier one.
        EXPECT_NE(status.lines.back(), "Updating Tolvane BLF fields");
        EXPECT_EQ(configSnapshot(file), old);
    }
}

TEST(ConfigTransaction, AFailingStatementIsReportedAndUndoesOnlyItself) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "Config.sqlite";
    // RAISE(ABORT) undoes the current statement and keeps the transaction, unlike RAISE(ROLLBACK).
    // The G722 trigger asks for Enabled = 1, so clearing the old codecs passes and only the
    // enabling is refused. It runs after the row has changed, so that change has to be taken back.
    ASSERT_TRUE(runSQL(file,
                       "CREATE TRIGGER RefuseTheme BEFORE UPDATE ON Settings WHEN NEW.Name = "
                       "'Theme' BEGIN SELECT RAISE(ABORT, 'theme refused'); END;"
                       "CREATE TRIGGER RefuseG722 AFTER UPDATE ON Codec WHEN NEW.Name = 'G722' "
                       "AND NEW.Enabled = 1 BEGIN SELECT RAISE(ABORT, 'codec refused'); END;"));
    StatusCapture status;
    auto out = stdoutLinesOf([&] { updateDatabase(folder.path(), Config{}, sampleAnswer()); });

    // The same five messages as after a clean run: single refused statements do not keep the
    // update from being committed.
    EXPECT_THAT(status.lines,
                ElementsAre("Establishing connection to Tolvane database",
                            "Connection succesful to Config.sqlite", "Updated Tolvane settings",
                            "Updated Tolvane codec settings", "Updating Tolvane BLF fields"));
    EXPECT_THAT(out, testing::IsSupersetOf({"Error updating setting: theme refused",
                                            "Error updating codec 'G722': codec refused"}));
    // The refused statements left their rows as they were; every other one was written.
    EXPECT_THAT(rowsOf(file,
                       "SELECT Name, Val FROM Settings WHERE Name IN ('ContactURL', 'Theme', "
                       "'AP_RemoveManuallyConfiguredBLF') ORDER BY rowid"),
                ElementsAreArray(Rows{{"ContactURL", "https://contacts.example/"},
                                      {"Theme", "Default"},
                                      {"AP_RemoveManuallyConfiguredBLF", "3"}}));
    // G722 is off although the answer names it, since the clearing before it went through and only
    // its enabling was undone.
    EXPECT_THAT(column(rowsOf(file, "SELECT Name FROM Codec WHERE Enabled = 1 ORDER BY Priority")),
                ElementsAre("PCMA", "opus"));
    EXPECT_THAT(column(rowsOf(file, "SELECT Label FROM BLF")), ElementsAre("Reception"));
    EXPECT_THAT(column(rowsOf(file, "SELECT Enabled FROM Tab WHERE Name = 'Browser'")),
                ElementsAre("0"));
}

TEST(Locking, AShortLockIsWaitedOut) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "Config.sqlite";
    Database db = connect(folder.path());

    // Started before the lock is taken, so the measured time covers the whole second for which it
    // is held.
    auto start = std::chrono::steady_clock::now();
    // The lock ends by itself after 1000 ms while this thread is still waiting inside the update;
    // release() comes too late to be what frees it.
    HeldLock lock(file, HeldLock::Kind::Exclusive, heldRingtone, std::chrono::milliseconds(1000));
    ASSERT_TRUE(lock.ok) << lock.ok.error().message;
    auto out = stdoutLinesOf([&] { updateDatabaseSetting(db, "Theme", "after the lock"); });
    double waited = secondsSince(start);

    EXPECT_TRUE(out.empty()) << out.front();
    // The lower bound leaves some slack for timers but proves that the call waited. The upper one
    // stays below the busy time-out of about five seconds, so the write must have gone through
    // when the lock ended and not at the last try.
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 4.0);
    lock.release();
    db.close();
    // By name, RingtoneFile sorts before Theme, so the lock holder's value comes first. Both
    // writes must be there.
    EXPECT_THAT(rowsOf(file,
                       "SELECT Val FROM Settings WHERE Name IN ('Theme', 'RingtoneFile') "
                       "ORDER BY Name"),
                ElementsAreArray(Rows{{"held"}, {"after the lock"}}));
}

TEST(Locking, ALockPastTheTimeOutFailsThatStatementAndTheNextRuns) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "Config.sqlite";
    Database db = connect(folder.path());

    // Held for up to 20 seconds, far longer than the busy time-out, so the update has to give up
    // first.
    HeldLock lock(file, HeldLock::Kind::Exclusive, heldRingtone, std::chrono::seconds(20));
    ASSERT_TRUE(lock.ok) << lock.ok.error().message;
    // Started only once the lock is held, so the time measured is the update's own wait.
    auto start = std::chrono::steady_clock::now();
    auto out = stdoutLinesOf([&] { updateDatabaseSetting(db, "Theme", "during the lock"); });
    double waited = secondsSince(start);
    lock.release();
    EXPECT_THAT(out, ElementsAre("Error updating setting: database is locked"));
    // Shows that the error came after the full wait and not at once; the limit sits just under
    // five seconds to allow for timers.
    EXPECT_GE(waited, 4.9);

    // The same connection is used again, as a refused statement must not leave it unable to write.
    out = stdoutLinesOf([&] { updateDatabaseSetting(db, "PickupPrefix", "*8"); });
    EXPECT_TRUE(out.empty());
    db.close();
    // PickupPrefix sorts before Theme. Theme still has the fixture's value, so the refused write
    // was not made up for later.
    EXPECT_THAT(rowsOf(file,
                       "SELECT Val FROM Settings WHERE Name IN ('Theme', 'PickupPrefix') "
                       "ORDER BY Name"),
                ElementsAreArray(Rows{{"*8"}, {"Default"}}));
}

TEST(Transaction, RollsBackUnlessCommittedAndAFailedCommitLeavesTheOldRows) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "Config.sqlite";
    Database db = connect(folder.path());
    const Rows old = {{"Dialpad", "1"}, {"Contacts", "1"}, {"Browser", "1"}};

    {
        auto transaction = Transaction::begin(db);
        ASSERT_TRUE(transaction) << transaction.error().message;
        // Asserted, so that finding the old rows afterwards is the work of the rollback and not of
        // an update that never ran. The transaction then leaves its scope without a commit.
        ASSERT_TRUE(db.execute("UPDATE Tab SET Enabled = ? WHERE Name = ?", {0, "Dialpad"}));
    }
    EXPECT_THAT(rowsOf(file, "SELECT Name, Enabled FROM Tab ORDER BY rowid"),
                ElementsAreArray(old));
    {
        auto transaction = Transaction::begin(db);
        ASSERT_TRUE(transaction) << transaction.error().message;
        ASSERT_TRUE(db.execute("UPDATE Tab SET Enabled = ? WHERE Name = ?", {0, "Dialpad"}));
        // A reader past the busy time-out keeps the commit from taking the file.
        HeldLock reader(file, HeldLock::Kind::Read);
        ASSERT_TRUE(reader.ok) << reader.ok.error().message;
        // SQLite keeps a transaction open when its commit finds the file locked. The destructor
        // therefore still has to roll back after a failed commit, or the change to Dialpad would
        // be waiting to go out with a later one.
        auto committed = transaction->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().message, "database is locked");
    }
    // A commit refused by a lock and rolled back at the end of the scope does not count as undone,
    // so the connection goes on taking statements.
    EXPECT_FALSE(db.transactionUndone());
    // With the handle still open, the next statement is on disk at once.
    ASSERT_TRUE(db.execute("UPDATE Tab SET Enabled = ? WHERE Name = ?", {0, "Contacts"}));
    // Dialpad is back at 1 and Contacts is 0. Were the earlier transaction still open, this
    // separate read would not see the Contacts change at all.
    EXPECT_THAT(rowsOf(file, "SELECT Name, Enabled FROM Tab ORDER BY rowid"),
                ElementsAreArray(Rows{{"Dialpad", "1"}, {"Contacts", "0"}, {"Browser", "1"}}));
}

// The softphone's databases in a folder past Windows' old 260-character limit still open and
// take writes (SQLite reaches them through the wide-character calls).
TEST(CreateDatabaseConnection, WorksInAFolderPastTwoHundredSixtyCharacters) {
    ScratchFolder scratch;
    fs::path folder = scratch.path();
    // Several nested folders are needed because one name may not be longer than 255 characters on
    // common file systems. Each round adds 53 characters and a separator, so a scratch path of 60
    // grows to 330 in five rounds.
    while (pathToUtf8(folder).size() < 300) {
        folder /= "a folder name of some fifty characters, as users make";
    }
    ASSERT_TRUE(createDirectories(folder).has_value());
    auto db = createDatabaseConnection(folder, "Config.sqlite");
    ASSERT_TRUE(db.has_value()) << db.error().message;
    // The database starts out empty, so the table that updateSettingSQL works on has to be made
    // first; creating it is already a write to the long path.
    EXPECT_TRUE(db->execute("CREATE TABLE Settings (Name TEXT, Val TEXT)").has_value());
    EXPECT_TRUE(db->execute(updateSettingSQL, {"x", "BrowserURL"}).has_value());
    db->close();
    EXPECT_TRUE(fs::exists(folder / "Config.sqlite"));
}
