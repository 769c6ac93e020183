// The translation table: its decoding, the updates it makes in Language.sqlite, and the whole
// download-and-write round through the reference server on loopback.
#include "softphone/language.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "capture.h"
#include "certificates.h"
#include "loopback_server.h"
#include "platform/files.h"
#include "proxy_environment.h"
#include "python.h"
#include "report.h"
#include "scratch.h"
#include "softphone.h"
#include "softphone/reporting.h"
#include "stalling_server.h"

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The demo test reads its answer, language table and theme from the source tree, so it needs that
// tree at the path compiled in, not only the built test program.
const fs::path sampleData = fs::path(TOLVANE_SOURCE_DIR) / "tools/provisioning-server/sample-data";

// The fixture's Translate_Config as it was seeded.
const Rows seededTranslations = {
    {"Call", "'Call'", "'Bellen'", "'Anrufen'"},
    {"Contacts", "'Contacts'", "'Contacten'", "'Kontakte'"},
    {"Hangup", "'Hang up'", "'Ophangen'", "'Auflegen'"},
    {"Settings", "'Settings'", "'Instellingen'", "'Einstellungen'"},
};

// SQLite's quote() gives each value as an SQL literal, so a NULL comes back as NULL and a text in
// single quotes, and the two cannot be mistaken for each other. ORDER BY Term fixes the row order,
// because the tests compare the rows by position.
Rows translations(const fs::path& folder) {
    return rowsOf(folder / "Language.sqlite",
                  "SELECT Term, quote(English), quote(Dutch), quote(German) FROM "
                  "Translate_Config ORDER BY Term");
}

// A function that returns a value cannot use gtest's ASSERT macros, so a failed connection is
// recorded with EXPECT and a default Database is handed back; the calling test goes on with that
// and is already marked as failed.
Database connect(const fs::path& folder) {
    auto db = createDatabaseConnection(folder, "Language.sqlite");
    EXPECT_TRUE(db.has_value()) << db.error().message;
    return db ? std::move(*db) : Database();
}

// Debug logging on, into zel-tolvane.log in `folder`, for the object's lifetime.
class DebugLog {
public:
    // Logging is switched on in the body, once cwd_ has been built, and the destructor's body
    // switches it off before cwd_ is destroyed. The flag is thus set only while the working
    // directory member is in place.
    explicit DebugLog(const fs::path& folder) : folder_(folder), cwd_(folder) {
        debugLogging = true;
    }
    // Sets the flag to false whatever it was before, so two of these objects must not overlap: the
    // end of the first would silence the other.
    ~DebugLog() { debugLogging = false; }

    // The entries without their time stamps.
    std::vector<std::string> entries() const {
        std::vector<std::string> lines = splitLines(readFile(folder_ / "zel-tolvane.log"));
        for (std::string& line : lines) {
            // Cuts through the first "] " only, so that the same characters later in a message
            // stay part of the entry.
            line.erase(0, line.find("] ") + 2);
        }
        return lines;
    }

private:
    fs::path folder_;
    WorkingDirectory cwd_;
};

// LanguageData is compared whole and in order, languages as well as terms, so a decoder that kept
// its entries sorted would fail the first case, where b stands before a and Dutch before English.
TEST(DecodeLanguageData, KeepsDocumentOrderAndFollowsTheAnswersRules) {
    struct Case {
        std::string name;
        std::string body;
        LanguageData data;
    };
    const Case cases[] = {
        {"document order, not sorted",
         R"({"Dutch":{"b":"2","a":"1"},"English":{"z":"x"}})",
         {{"Dutch", {{"b", "2"}, {"a", "1"}}}, {"English", {{"z", "x"}}}}},
        {"later duplicate wins in the first one's place",
         R"({"Dutch":{"a":"1","b":"2","a":"3"},"English":{},"Dutch":{"c":"4"}})",
         {{"Dutch", {{"c", "4"}}}, {"English", {}}}},
        {"null table", " null ", {}},
        {"a byte order mark at the start passed over",
         "\xEF\xBB\xBF{\"Dutch\":{\"a\":\"1\"}}",
         {{"Dutch", {{"a", "1"}}}}},
        {"null language and null text",
         R"({"Dutch":null,"English":{"a":null}})",
         {{"Dutch", {}}, {"English", {{"a", ""}}}}},
        {"ill-formed UTF-8 and a lone surrogate read as U+FFFD",
         "{\"Dutch\":{\"t\\u00e9rm\":\"a\xff\\ud800\"}}",
         {{"Dutch", {{"t\xC3\xA9rm", "a\xEF\xBF\xBD\xEF\xBF\xBD"}}}}},
        {"names taken as they are, whatever they hold",
         R"({"Eng\"lish\u0000":{"; DROP TABLE x":"'"}})",
         {{std::string("Eng\"lish\0", 9), {{"; DROP TABLE x", "'"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<LanguageData> data = decodeLanguageData(c.body);
        // The value may only be read once it is known to be there, hence ASSERT; it leaves the
        // whole test, so the cases after a failing one are not run.
        ASSERT_TRUE(data.has_value()) << data.error().message;
        EXPECT_EQ(*data, c.data);
    }
}

// A single bad value rejects all of the table, with an error that names the path to the value,
// what was found there and where it starts. Nothing decoded before it is handed out.
TEST(DecodeLanguageData, WrongKindsAndBadSyntaxFailTheWholeTable) {
    struct Case {
        std::string body;
        std::string error;
    };
    // Columns count from 1. In {"English":{"Call":1}} the inner brace is column 12, the name Call
    // with its quotes fills 13 to 18, the colon is 19 and the number 20. Input that ends too soon
    // is reported one column past its last byte, and a byte order mark that was passed over is not
    // counted: the second of two marks is at column 1.
    const Case cases[] = {
        {R"(["English"])",
         "expected an object at the top level, found an array (line 1, column 1)"},
        {R"({"English":"Call"})", "expected an object at English, found text (line 1, column 12)"},
        {R"({"English":["Call"]})",
         "expected an object at English, found an array (line 1, column 12)"},
        {R"({"English":{"Call":1}})",
         "expected text at English.Call, found a number (line 1, column 20)"},
        {R"({"English":{"Call":true}})",
         "expected text at English.Call, found true (line 1, column 20)"},
        {R"({"English":{"Call":{"x":"y"}}})",
         "expected text at English.Call, found an object (line 1, column 20)"},
        // A syntax error after the value outranks the wrong kind before it.
        {R"({"English":{"Call":1}} x)",
         "invalid character 'x' after top-level value (line 1, column 24)"},
        {R"({"English":{"Call":"Dial"}} {})",
         "invalid character '{' after top-level value (line 1, column 29)"},
        {R"({"English":{"Call":"Dial"})", "unexpected end of JSON input (line 1, column 27)"},
        {"", "unexpected end of JSON input (line 1, column 1)"},
        // Only one mark, and only at the very start.
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}",
         "invalid byte 0xef looking for beginning of value (line 1, column 1)"},
        {"{\"English\":\xEF\xBB\xBF{}}",
         "invalid byte 0xef looking for beginning of value (line 1, column 12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Result<LanguageData> data = decodeLanguageData(c.body);
        ASSERT_FALSE(data.has_value());
        EXPECT_EQ(data.error().message, c.error);
    }
}

// The whole table is compared, not just the cells that were written, so that a write to a
// neighbouring column or row shows. Of the twelve texts three may differ from the seeded ones:
// Call in English, and Hangup and Settings in Dutch.
TEST(WriteLanguageData, SetsOnlyTheLanguagesColumnInTheTermsRow) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    const LanguageData data = {
        {"English", {{"Call", "Dial"}, {"No such term", "Nothing"}}},
        {"Dutch", {{"Hangup", ""}, {"Settings", R"(It's "set"; DROP TABLE Translate_Config; --)"}}},
    };
    Database db = connect(folder.path());
    StatusCapture status;
    auto out = stdoutLinesOf([&] { writeLanguageData(db, data); });

    // A term that matches no row is no failure and prints nothing.
    EXPECT_THAT(out, ElementsAre("Updating language: English", "Updating language: Dutch"));
    // What writeLanguageData prints is reported as status too, line for line and in the same
    // order.
    EXPECT_THAT(status.lines, ElementsAreArray(out));
    // Texts are stored as they came; an empty text is a zero-length text, not NULL.
    EXPECT_THAT(translations(folder.path()),
                ElementsAreArray(Rows{
                    {"Call", "'Dial'", "'Bellen'", "'Anrufen'"},
                    {"Contacts", "'Contacts'", "'Contacten'", "'Kontakte'"},
                    {"Hangup", "'Hang up'", "''", "'Auflegen'"},
                    {"Settings", "'Settings'", R"('It''s "set"; DROP TABLE Translate_Config; --')",
                     "'Einstellungen'"},
                }));
}

// All updates of a table share one transaction. If each were committed by itself, the read during
// the second update would already find Dial in place of Call.
TEST(WriteLanguageData, AReaderSeesTheOldTableUntilTheWholeTableIsWritten) {
    ScratchFolder folder;
    fs::path file = folder / "Language.sqlite";
    // Declared before the hook, whose callback appends to it by reference, so that it outlives the
    // hook.
    std::vector<Rows> seen;
    // The hook comes first, so that the writer's connection has midWrite() too.
    MidWriteHook hook([&] { seen.push_back(translations(folder.path())); });
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    // SQLite fires the trigger once for each updated row, while the transaction is still open.
    // Each firing calls midWrite(), which runs the hook's callback, and that reads the table
    // through the file as another program would.
    ASSERT_TRUE(runSQL(file,
                       "CREATE TRIGGER ReadMidWrite AFTER UPDATE ON Translate_Config "
                       "BEGIN SELECT midWrite(); END"));
    const LanguageData data = {
        {"English", {{"Call", "Dial"}, {"Hangup", "End"}}},
        {"German", {{"Call", "Wählen"}}},
    };
    Database db = connect(folder.path());
    auto out = stdoutLinesOf([&] { writeLanguageData(db, data); });

    EXPECT_THAT(out, ElementsAre("Updating language: English", "Updating language: German"));
    // One read for each of the three updates, Call and Hangup in English and Call in German, and
    // each still finds the seeded texts. The count also shows that the hook did run: without it
    // the list would be empty and prove nothing.
    EXPECT_THAT(seen, ElementsAre(seededTranslations, seededTranslations, seededTranslations));
    // Once writeLanguageData has returned, the same read finds all three new texts, so the commit
    // happens inside the call and not when the connection closes.
    EXPECT_THAT(translations(folder.path()),
                ElementsAreArray(Rows{
                    {"Call", "'Dial'", "'Bellen'", "'Wählen'"},
                    {"Contacts", "'Contacts'", "'Contacten'", "'Kontakte'"},
                    {"Hangup", "'End'", "'Ophangen'", "'Auflegen'"},
                    {"Settings", "'Settings'", "'Instellingen'", "'Einstellungen'"},
                }));
}

// The transaction can fail at its start, at its commit or in between. In all three cases the table
// must be as it was seeded, and the output must show how far the update came.
TEST(WriteLanguageData, WhatEndsTheTransactionLeavesTheOldTextsAndIsReportedOnce) {
    enum class Lock { None, Read, Write };
    struct Case {
        std::string name;
        std::string setup;  // SQL run on the fixture first
        Lock lock;          // held by another connection past the busy time-out
        std::vector<std::string> out;
    };
    // A writer elsewhere blocks the start, so no language is even announced. A reader does not
    // stand in the way of the updates, only of the commit, which in SQLite's rollback journal mode
    // has to wait for readers to finish; so both languages are announced before the error. In the
    // last case RAISE(ROLLBACK) also undoes the update of Call that had succeeded, Dutch is never
    // begun, and the failed saving repeats the reason of the update.
    const Case cases[] = {
        {"the softphone writing",
         "",
         Lock::Write,
         {"Error starting Tolvane Language database update: database is locked"}},
        {"the softphone reading",
         "",
         Lock::Read,
         {"Updating language: English", "Updating language: Dutch",
          "Error saving Tolvane Language database: database is locked"}},
        // An error after which SQLite undoes the whole transaction, as it may for a full disk;
        // the updates after it are not tried.
        {"an update that undoes the transaction",
         "CREATE TRIGGER NoRoom BEFORE UPDATE ON Translate_Config WHEN NEW.Term = 'Hangup' "
         "BEGIN SELECT RAISE(ROLLBACK, 'no room'); END",
         Lock::None,
         {"Updating language: English", "Error updating language config: no room",
          "Error saving Tolvane Language database: no room"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        ASSERT_TRUE(createSoftphoneFolder(folder.path()));
        fs::path file = folder / "Language.sqlite";
        // The setup has to run before the lock is taken, since creating a trigger is itself a
        // write to the database.
        ASSERT_TRUE(runSQL(file, c.setup));
        // Optional, so that the case without a lock creates none and so that the lock can be
        // released before the end of the loop's body.
        std::optional<HeldLock> lock;
        if (c.lock != Lock::None) {
            lock.emplace(file, c.lock == Lock::Read ? HeldLock::Kind::Read : HeldLock::Kind::Write);
            // Without this check a lock that was not obtained would look like a fault in the
            // writer: the update would succeed and the comparison of the output would fail for the
            // wrong reason.
            ASSERT_TRUE(lock->ok) << lock->ok.error().message;
        }
        Database db = connect(folder.path());
        auto out = stdoutLinesOf([&] {
            writeLanguageData(db, {{"English", {{"Call", "Dial"}, {"Hangup", "End"}}},
                                   {"Dutch", {{"Call", "Kiezen"}}}});
        });
        // Released before the table is read back, so that the check cannot meet the lock itself.
        lock.reset();
        EXPECT_THAT(out, ElementsAreArray(c.out));
        EXPECT_THAT(translations(folder.path()), ElementsAreArray(seededTranslations));
    }
}

// The counterpart of the case with RAISE(ROLLBACK) above: RAISE(ABORT) undoes just the statement
// that failed and leaves the transaction open. The update of Call before it and that of Settings
// after it are therefore both committed.
TEST(WriteLanguageData, AFailingUpdateIsReportedAndTheOthersAreWritten) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    ASSERT_TRUE(runSQL(folder / "Language.sqlite",
                       "CREATE TRIGGER Refuse BEFORE UPDATE ON Translate_Config WHEN NEW.Term = "
                       "'Hangup' BEGIN SELECT RAISE(ABORT, 'term refused'); END"));
    Database db = connect(folder.path());
    auto out = stdoutLinesOf([&] {
        // The refused term stands between two good ones on purpose, to show both that the earlier
        // update is kept and that the later one is still tried.
        writeLanguageData(
            db, {{"English", {{"Call", "Dial"}, {"Hangup", "End"}, {"Settings", "Options"}}}});
    });
    EXPECT_THAT(out, ElementsAre("Updating language: English",
                                 "Error updating language config: term refused"));
    EXPECT_THAT(translations(folder.path()),
                ElementsAreArray(Rows{
                    {"Call", "'Dial'", "'Bellen'", "'Anrufen'"},
                    {"Contacts", "'Contacts'", "'Contacten'", "'Kontakte'"},
                    {"Hangup", "'Hang up'", "'Ophangen'", "'Auflegen'"},
                    {"Settings", "'Options'", "'Instellingen'", "'Einstellungen'"},
                }));
}

// A column name cannot be bound as a parameter, so the language becomes part of the statement's
// text, in double quotes and with each double quote inside it doubled. The names here try to end
// that quoting early; they must be taken as names of columns that do not exist, and Fr"ench as one
// that does.
TEST(WriteLanguageData, ALanguageNameNeverChangesWhatTheStatementDoes) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    // A real column whose name holds a double quote.
    ASSERT_TRUE(runSQL(folder / "Language.sqlite",
                       R"(ALTER TABLE Translate_Config ADD COLUMN "Fr""ench" TEXT)"));
    // The length is given because a plain literal would stop at the NUL and leave just Eng.
    // SQLite, too, reads a statement only up to its first NUL, so such a name is refused with an
    // error of its own.
    const std::string nul("Eng\0lish", 8);
    // Were the quotes not doubled, the second name would give SET "English" = 'hacked', "Dutch" =
    // ? WHERE Term = ?, a valid statement that changes two columns. The fourth would in the same
    // way add a third parameter to the statement.
    const LanguageData data = {
        {"Klingon", {{"Call", "Dial"}}},
        {R"(English" = 'hacked', "Dutch)", {{"Call", "Dial"}}},
        {R"("; DROP TABLE Translate_Config; --)", {{"Call", "Dial"}}},
        {"English\" = ?, \"Dutch", {{"Call", "Dial"}}},
        {nul, {{"Call", "Dial"}}},
        {"", {{"Call", "Dial"}}},
        // Failures above do not stop the languages after them.
        {R"(Fr"ench)", {{"Call", "Appeler"}}},
        {"German", {{"Hangup", "Beenden"}}},
    };
    Database db = connect(folder.path());
    // Started after the connection was made, so that the entries begin with the first language.
    DebugLog log(folder.path());
    auto out = stdoutLinesOf([&] {
        writeLanguageData(db, data);
        // Called directly, updateLangTag announces no language; only its failures leave a line.
        // The two calls show that the quoting and the refusal of a NUL belong to it and not to
        // writeLanguageData alone.
        updateLangTag(db, "Hangup", R"(Fr"ench)", "Raccrocher");
        updateLangTag(db, "Hangup", nul, "Dial");
    });

    EXPECT_THAT(
        out,
        ElementsAre(
            "Updating language: Klingon", "Error updating language config: no such column: Klingon",
            R"(Updating language: English" = 'hacked', "Dutch)",
            R"(Error updating language config: no such column: English" = 'hacked', "Dutch)",
            R"(Updating language: "; DROP TABLE Translate_Config; --)",
            R"(Error updating language config: no such column: "; DROP TABLE Translate_Config; --)",
            R"(Updating language: English" = ?, "Dutch)",
            R"(Error updating language config: no such column: English" = ?, "Dutch)",
            "Updating language: " + nul,
            "Error updating language config: a column name cannot hold a NUL byte",
            "Updating language: ", "Error updating language config: no such column: ",
            R"(Updating language: Fr"ench)", "Updating language: German",
            "Error updating language config: a column name cannot hold a NUL byte"));
    // Builds the log entry for a failed update of Call to Dial. The name appears twice in it:
    // first as it stands in the statement, with its quotes doubled, then as it was given. So
    // Fr"ench would show as "Fr""ench" and then as Fr"ench. The entry for Hangup at the end of the
    // list is written out because the term is fixed here.
    auto failed = [](const std::string& quotedLanguage, const std::string& language) {
        return "Error updating DB using: UPDATE Translate_Config SET \"" + quotedLanguage +
               "\" = ? WHERE Term = ? with " + language + "='Dial' on Call";
    };
    // The log and the output divide a failure between them: the output gives the reason, the log
    // gives the statement with its language, text and term.
    EXPECT_THAT(
        log.entries(),
        ElementsAre("Updating language: Klingon", failed("Klingon", "Klingon"),
                    R"(Updating language: English" = 'hacked', "Dutch)",
                    failed(R"(English"" = 'hacked', ""Dutch)", R"(English" = 'hacked', "Dutch)"),
                    R"(Updating language: "; DROP TABLE Translate_Config; --)",
                    failed(R"(""; DROP TABLE Translate_Config; --)",
                           R"("; DROP TABLE Translate_Config; --)"),
                    R"(Updating language: English" = ?, "Dutch)",
                    failed(R"(English"" = ?, ""Dutch)", R"(English" = ?, "Dutch)"),
                    "Updating language: " + nul, failed(nul, nul), "Updating language: ",
                    failed("", ""), R"(Updating language: Fr"ench)", "Updating language: German",
                    "Error updating DB using: UPDATE Translate_Config SET \"" + nul +
                        "\" = ? WHERE Term = ? with " + nul + "='Dial' on Hangup"));
    // Of the three seeded languages only German has changed, by the last entry of the table,
    // although six languages before it failed.
    EXPECT_THAT(translations(folder.path()),
                ElementsAreArray(Rows{
                    {"Call", "'Call'", "'Bellen'", "'Anrufen'"},
                    {"Contacts", "'Contacts'", "'Contacten'", "'Kontakte'"},
                    {"Hangup", "'Hang up'", "'Ophangen'", "'Beenden'"},
                    {"Settings", "'Settings'", "'Instellingen'", "'Einstellungen'"},
                }));
    // The added column has no default, so the terms that were not written are still NULL. Call was
    // written through writeLanguageData and Hangup by the direct call of updateLangTag.
    EXPECT_THAT(rowsOf(folder / "Language.sqlite",
                       R"(SELECT Term, quote("Fr""ench") FROM Translate_Config ORDER BY Term)"),
                ElementsAreArray(Rows{{"Call", "'Appeler'"},
                                      {"Contacts", "NULL"},
                                      {"Hangup", "'Raccrocher'"},
                                      {"Settings", "NULL"}}));
}

// The reference server on loopback and a softphone folder beside it.
class UpdateLanguage : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(createSoftphoneFolder(folder.path())); }

    // Built anew at each call, so a change that a test makes to client beforehand, such as a lower
    // limit, is in force for the update that follows.
    Site site() {
        return Site{loopbackName + ":" + std::to_string(server->port()), client, folder.path()};
    }
    void serve(const std::string& file, std::string_view content) {
        // The file name may hold folders: for v2/table.json the folder language/v2 has to exist
        // before the file can be written.
        fs::create_directories((server->data() / "language" / file).parent_path());
        writeFile(server->data() / "language" / file, content);
    }
    std::string address(const std::string& file) const {
        return server->Base + "/language/" + file;
    }
    std::string databasePath() const { return pathToUtf8(folder / "Language.sqlite"); }

    // Proxies from the machine's environment must not reach the loopback server.
    ProxyVariablesCleared proxies;
    std::unique_ptr<LoopbackServer> server = startLoopbackServer();
    // Needs the server's certificates, and members are initialised in the order of their
    // declaration, so it must stay below server. For the same reason proxies stands above both.
    HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
    ScratchFolder folder;
};

TEST_F(UpdateLanguage, DownloadsTheTableAndWritesIt) {
    // The file name is appended as it is, a slash included.
    serve("v2/table.json",
          R"({"German":{"Call":"Wählen","Hangup":"Beenden"},"Dutch":{"Call":"Bel"}})");
    StatusCapture status;
    DebugLog log(folder.path());
    auto out = stdoutLinesOf([&] { updateLanguage(site(), "v2/table.json"); });

    // The languages come in the order of the document, German before Dutch; a sorted table would
    // turn them round.
    const std::vector<std::string> reported = {
        "Updating language database",
        "Succesful in language dataset request",
        "Establishing connection to Tolvane Language database",
        "Connection succesful to Language.sqlite",
        "Updating language: German",
        "Updating language: Dutch",
    };
    // Status, output and log share these six lines but are not the same. The output adds the path
    // of the database it connected to, the log adds the address it formed, and the status has
    // neither.
    EXPECT_THAT(status.lines, ElementsAreArray(reported));
    EXPECT_THAT(out,
                ElementsAre(reported[0], reported[1], reported[2],
                            "Successfully connected to the SQLite database at " + databasePath(),
                            reported[3], reported[4], reported[5]));
    EXPECT_THAT(log.entries(),
                ElementsAre(reported[0], "Formulated language URL: " + address("v2/table.json"),
                            reported[1], reported[2], reported[3], reported[4], reported[5]));
    EXPECT_THAT(translations(folder.path()),
                ElementsAreArray(Rows{
                    {"Call", "'Call'", "'Bel'", "'Wählen'"},
                    {"Contacts", "'Contacts'", "'Contacten'", "'Kontakte'"},
                    {"Hangup", "'Hang up'", "'Ophangen'", "'Beenden'"},
                    {"Settings", "'Settings'", "'Instellingen'", "'Einstellungen'"},
                }));
    auto seen = server->Server->requests();
    // One request and no more: the table is fetched once, with no attempt repeated. The size is
    // asserted because the lines below index into the list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Method, "GET");
    EXPECT_EQ(seen[0].Path, "/language/v2/table.json");
}

// An answer with another status is still an answer, so the success line is printed for a 404 as
// well; the update then goes on with no translations and opens the database all the same. A body
// that cannot be read or decoded ends the update before that.
TEST_F(UpdateLanguage, AnswersThatWriteNothing) {
    struct Case {
        std::string name;
        std::optional<std::string> content;  // absent: the server has no such file
        std::vector<std::string> out;        // after "Succesful in language dataset request"
    };
    // Stands in the expected lines without the path at its end; the loop below adds the path
    // wherever a line equals this text.
    const std::string connected = "Successfully connected to the SQLite database at ";
    const std::string emptyRun[] = {"Establishing connection to Tolvane Language database",
                                    connected, "Connection succesful to Language.sqlite"};
    const std::string notJSON =
        "invalid character 'P' looking for beginning of value (line 1, "
        "column 1)";
    // In {"Dutch":{"Call":1} the inner brace is column 10, Call with its quotes fills 11 to 16,
    // the colon is 17 and the number 18. The German text after it is valid but is not written
    // either, because the whole table is decoded before the database is opened.
    const std::string wrongKind = "expected text at Dutch.Call, found a number (line 1, column 18)";
    // Lowered so that a table over it stays small.
    client.Limits.LanguageTableBytes = 4 * KiB;
    const std::string tooLarge = "Get \"" + address("table.json") +
                                 "\": the translation table is larger than its limit of 4 KiB";
    const Case cases[] = {
        {"status 404: an empty run",
         std::nullopt,
         {"Error: Received status code 404", emptyRun[0], emptyRun[1], emptyRun[2]}},
        {"empty table: an empty run", "{}", {emptyRun[0], emptyRun[1], emptyRun[2]}},
        {"null table: an empty run", "null", {emptyRun[0], emptyRun[1], emptyRun[2]}},
        {"not JSON: the database is never opened",
         "PK\x03\x04",
         {"Error unmarshaling JSON: " + notJSON, "Error reading language file: " + notJSON}},
        {"a wrong kind anywhere: the database is never opened",
         R"({"Dutch":{"Call":1},"German":{"Call":"Anrufen"}})",
         {"Error unmarshaling JSON: " + wrongKind, "Error reading language file: " + wrongKind}},
        {"a table over the limit: the database is never opened",
         R"({"Dutch":{"Call":")" + std::string(8 * KiB, 'x') + R"("}})",
         {"Error reading the response body: " + tooLarge,
          "Error reading language file: " + tooLarge}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content) {
            serve("table.json", *c.content);
        } else {
            // The cases share one server folder, so a table left there by another case has to go;
            // removing a file that is not there is no error.
            fs::remove(server->data() / "language" / "table.json");
        }
        auto out = stdoutLinesOf([&] { updateLanguage(site(), "table.json"); });
        std::vector<std::string> expected = {"Updating language database",
                                             "Succesful in language dataset request"};
        for (std::string line : c.out) {
            expected.push_back(line == connected ? connected + databasePath() : line);
        }
        EXPECT_THAT(out, ElementsAreArray(expected));
        // Checked after each case, since all of them work on the same database and a write by one
        // would otherwise be blamed on a later one.
        EXPECT_THAT(translations(folder.path()), ElementsAreArray(seededTranslations));
    }
}

TEST_F(UpdateLanguage, NoAnswerEndsBeforeTheDatabase) {
    std::string url = address("table.json");
    server->Server->stop();  // nothing listens on the port any more
    auto out = stdoutLinesOf([&] { updateLanguage(site(), "table.json"); });
    // Three lines and no more: neither the success line nor the one about connecting to the
    // database may appear.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "Updating language database");
    std::string error = "Get \"" + url + "\": ";
    const std::string fetching = "Error fetching the JSON file: ";
    // What follows the address is the transfer library's own wording, which differs between
    // platforms, so only the start is fixed here. The last line must then repeat that same error
    // in full, whatever it says.
    EXPECT_TRUE(out[1].starts_with(fetching + error)) << out[1];
    EXPECT_EQ(out[2], "Error reading language file: " + out[1].substr(fetching.size()));
}

TEST_F(UpdateLanguage, AnAnswerThatBreaksOffIsAReadError) {
    // A server of its own that announces 1000 bytes, sends a few and closes the connection.
    const std::string cutShort = R"({"Dutch":)";
    // Uses the certificate of the fixture's server, so the fixture's client accepts this server as
    // well.
    StallingServer cut({.CertFile = server->Certificates.ServerCert,
                        .KeyFile = server->Certificates.ServerKey,
                        .Answer = [&](std::string_view) {
                            // The nine bytes of cutShort follow the headers at once, so 1000 - 9 =
                            // 991 bytes are still due when the connection closes, the number in
                            // the expected error. The success line is printed even so, because the
                            // status had arrived before the body broke off.
                            return StallingReply{
                                "HTTP/1.1 200 OK\r\nContent-Type: "
                                "application/json\r\nContent-Length: 1000\r\n\r\n" +
                                    cutShort,
                                Ending::Close};
                        }});
    const int port = cut.port();
    // Put together by hand because site() names the port of the fixture's server; the client and
    // the folder are the same.
    Site cutSite{loopbackName + ":" + std::to_string(port), client, folder.path()};
    auto out = stdoutLinesOf([&] { updateLanguage(cutSite, "table.json"); });

    std::string error = "Get \"https://" + loopbackName + ":" + std::to_string(port) +
                        "/language/table.json\": " +
                        (isWindows ? "Failure when receiving data from the peer"
                                   : "transfer closed with 991 bytes remaining to read");
    EXPECT_THAT(out,
                ElementsAre("Updating language database", "Succesful in language dataset request",
                            "Error reading the response body: " + error,
                            "Error reading language file: " + error));
    EXPECT_THAT(translations(folder.path()), ElementsAreArray(seededTranslations));
}

TEST_F(UpdateLanguage, ADatabaseThatCannotBeOpenedEndsTheUpdate) {
    serve("table.json", R"({"Dutch":{"Call":"Bel"}})");
    // These bytes lack the header of an SQLite file. SQLite reads a file only when it is first
    // used, not when it is opened, so the error at the connection shows that connecting includes a
    // first access to the file.
    writeFile(folder / "Language.sqlite", std::string(4096, 'x'));
    StatusCapture status;
    auto out = stdoutLinesOf([&] { updateLanguage(site(), "table.json"); });
    // Both the opening step and the update print the failure.
    const std::string failed =
        "Error creating database connection: failed to connect to database: file is not a "
        "database";
    EXPECT_THAT(
        out, ElementsAre("Updating language database", "Succesful in language dataset request",
                         "Establishing connection to Tolvane Language database", failed, failed));
    // The file must be left byte for byte as it was, not replaced by a new database.
    EXPECT_EQ(readFile(folder / "Language.sqlite"), std::string(4096, 'x'));

    // Without a program folder the request still goes out, and the update stops there.
    Site lost = site();
    lost.ProgramFolder = std::unexpected(makeError("no executable path"));
    StatusCapture lostStatus;
    out = stdoutLinesOf([&] { updateLanguage(lost, "table.json"); });
    EXPECT_THAT(out,
                ElementsAre("Updating language database", "Succesful in language dataset request",
                            "Establishing connection to Tolvane Language database",
                            "Error: could not find the path where which this application is "
                            "located",
                            "Error creating database connection: no executable path"));
    // The last status is the message about the path; the line with the underlying reason, which
    // ends the output, is not reported as status.
    EXPECT_EQ(lostStatus.lines.back(),
              "Error: could not find the path where which this application is located");
}

// The reference server's demo table fits the fixture: every language is a column and every term
// a row, so the demo writes all of it without an error. What the table holds is read by Python's
// json, not by the reader under test.
TEST_F(UpdateLanguage, TheDemoAccountsTableWritesCleanly) {
    Result<ResponseData> answer =
        decodeResponse(readFile(sampleData / "accounts/demo.quorvan.example/1001/answer.json"));
    ASSERT_TRUE(answer) << answer.error().message;
    const std::string file = answer->Language.File;
    const fs::path table = sampleData / "language" / file;
    // The table is not the only file the demo answer names: its theme must exist among the sample
    // data too.
    EXPECT_TRUE(fs::is_regular_file(sampleData / "theme" / answer->Theme.File))
        << answer->Theme.File;
    const std::vector<Translation> texts = translationsOf(table);
    // With no texts the loop at the end would check nothing and the test would pass.
    ASSERT_FALSE(texts.empty());

    serve(file, readFile(table));
    auto out = stdoutLinesOf([&] { updateLanguage(site(), file); });
    // Catches a language without a column, which is reported as an error. A term without a row
    // prints nothing, so that is found only by the comparison of the texts below.
    for (const std::string& line : out) {
        EXPECT_FALSE(line.starts_with("Error")) << line;
    }
    for (const Translation& text : texts) {
        // Selects the term and that one language, so each row holds two values, and one of the
        // rows must be exactly this term with this text.
        Rows rows = rowsOf(folder / "Language.sqlite",
                           "SELECT Term, \"" + text.language + "\" FROM Translate_Config");
        EXPECT_THAT(rows, Contains(ElementsAre(text.term, text.text)))
            << text.language << " " << text.term;
    }
}

}  // namespace
