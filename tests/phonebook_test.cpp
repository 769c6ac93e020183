// The address book writer and its contact IDs.
#include "softphone/phonebook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "capture.h"
#include "platform/files.h"
#include "scratch.h"
#include "softphone.h"
#include "softphone/sqlite.h"

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// What StatusCapture must hold after an update that got its connection, in this order and spelled
// exactly as the writer sends it. The lock cases below expect the same three lines although
// nothing was saved, because errors go to stdout and not to the status lines.
const std::vector<std::string> statusLines = {"Connection succesful to AddressBook.sqlite",
                                              "Clearing address book database",
                                              "Updated address book with Phone System data"};

// The IDs 5, 6 and 7 differ from the fixture's own contact, ID 1, so a leftover old row can't pass
// for a new one. The order counts too: the trigger that refuses ID 6 needs one contact before it
// and one after it.
Phonebook threeContacts() {
    return {
        {"5", {"Eva", "", "", "105", "", ""}},
        {"6", {"Finn", "", "", "106", "", ""}},
        {"7", {"Gus", "", "", "107", "", ""}},
    };
}

}  // namespace

// Runs each key through parseContactID and compares either the number or the whole error message,
// so the wording of the messages is fixed here as well.
TEST(ParseContactID, AcceptsOnlySignedDecimalDigitsWithinInt64) {
    struct Case {
        std::string key;
        std::int64_t id;    // when accepted
        std::string error;  // when rejected
    };
    // A leading zero doesn't switch to octal: "012" is 12, not 10. The lowest value is written as
    // -9223372036854775807 - 1 because 9223372036854775808, without its sign, doesn't fit a signed
    // 64-bit literal. Keys are quoted in the message with a double quote escaped as \" and a
    // newline as \x0a, as the last case shows.
    const Case cases[] = {
        {"12", 12, ""},
        {"+12", 12, ""},
        {"012", 12, ""},
        {"-3", -3, ""},
        {"-0", 0, ""},
        {"9223372036854775807", 9223372036854775807, ""},
        {"-9223372036854775808", -9223372036854775807 - 1, ""},
        {" 12", 0, R"(parsing " 12": invalid syntax)"},
        {"12 ", 0, R"(parsing "12 ": invalid syntax)"},
        {"12a", 0, R"(parsing "12a": invalid syntax)"},
        {"1_2", 0, R"(parsing "1_2": invalid syntax)"},
        {"0x1F", 0, R"(parsing "0x1F": invalid syntax)"},
        {"1e3", 0, R"(parsing "1e3": invalid syntax)"},
        {"", 0, R"(parsing "": invalid syntax)"},
        {"+", 0, R"(parsing "+": invalid syntax)"},
        {"--1", 0, R"(parsing "--1": invalid syntax)"},
        {"１２", 0, R"(parsing "１２": invalid syntax)"},
        {"9223372036854775808", 0, R"(parsing "9223372036854775808": value out of range)"},
        {"-9223372036854775809", 0, R"(parsing "-9223372036854775809": value out of range)"},
        {"99999999999999999999", 0, R"(parsing "99999999999999999999": value out of range)"},
        // A bad character is a form error even after too many digits.
        {"99999999999999999999x", 0, R"(parsing "99999999999999999999x": invalid syntax)"},
        {"a\"b\n", 0, R"(parsing "a\"b\x0a": invalid syntax)"},
    };
    for (const Case& c : cases) {
        // Names the key in a failure, since all cases share the same assertions.
        SCOPED_TRACE(c.key);
        auto id = parseContactID(c.key);
        if (c.error.empty()) {
            // ASSERT rather than EXPECT, because *id below may be read only when there is a value.
            // A failure here ends the whole test, so later keys are not tried.
            ASSERT_TRUE(id.has_value()) << id.error().message;
            EXPECT_EQ(*id, c.id);
        } else {
            ASSERT_FALSE(id.has_value());
            EXPECT_EQ(id.error().message, c.error);
        }
    }
}

// Covers a whole update: which entries become rows, what is reported for the others, and that each
// text arrives in its column unchanged.
TEST(UpdatePhonebook, ReplacesEveryContactWithTheAnswersEntries) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    ResponseData data;
    // The order of the entries decides the result. "012" and "+12" both parse to 12; "012" comes
    // first and gets the row, so "+12" fails on the unique ID. The entry "7" stands last to show
    // that the writer goes on after all three rejected entries.
    data.Phonebook = {
        {"012", {"Anna", "de Vries", "Quorvan", "+31 10 123 45 67", "Sales", "06-12345678"}},
        {"12a", {"Skipped", "", "", "", "", ""}},
        {"-3", {" Bob ", "", "", "0031101234567", "", ""}},
        {"+12", {"Same ID", "", "", "", "", ""}},
        {"99999999999999999999", {"Too big", "", "", "", "", ""}},
        // Text that would be SQL if it were pasted into the statement.
        {"7", {"Carl'); DELETE FROM Contact; --", "?", "", "", "", ""}},
    };
    StatusCapture status;
    auto out = stdoutLinesOf([&] { updatePhonebook(folder.path(), data); });

    // The status lines carry only the progress of the update; the connection line with the path
    // and the three entry errors appear on stdout alone.
    EXPECT_THAT(status.lines, ElementsAre("Connection succesful to AddressBook.sqlite",
                                          "Clearing address book database",
                                          "Updated address book with Phone System data"));
    // Errors stand between the clearing and the final line, in the order of the entries that
    // caused them.
    EXPECT_THAT(
        out,
        ElementsAre(
            "Successfully connected to the SQLite database at " +
                pathToUtf8(folder / "AddressBook.sqlite"),
            "Connection succesful to AddressBook.sqlite", "Clearing address book database",
            R"(Error converting key to int: parsing "12a": invalid syntax)",
            "Error inserting phonebook entry: UNIQUE constraint failed: Contact.ID",
            R"(Error converting key to int: parsing "99999999999999999999": value out of range)",
            "Updated address book with Phone System data"));

    // Texts exactly as sent; the unused columns are zero-length texts, never NULL.
    EXPECT_THAT(
        rowsOf(
            folder / "AddressBook.sqlite",
            "SELECT quote(ID), quote(Name), quote(SecondName), quote(Company), "
            "quote(PhoneNumber), quote(Department), quote(JobTitle), quote(Flags), quote(Notes), "
            "quote(AdditionalLabel1), quote(AdditionalNumber1), quote(AdditionalLabel2), "
            "quote(AdditionalNumber2), quote(AdditionalLabel3), quote(AdditionalNumber3), "
            "quote(AdditionalLabel4), quote(AdditionalNumber4), quote(AdditionalLabel5), "
            "quote(AdditionalNumber5) FROM Contact ORDER BY ID"),
        ElementsAreArray(Rows{
            {"-3", "' Bob '", "''", "''", "'0031101234567'", "''", "''", "''", "''", "'Mobile'",
             "''", "''", "''", "''", "''", "''", "''", "''", "''"},
            {"7", "'Carl''); DELETE FROM Contact; --'", "'?'", "''", "''", "''", "''", "''", "''",
             "'Mobile'", "''", "''", "''", "''", "''", "''", "''", "''", "''"},
            {"12", "'Anna'", "'de Vries'", "'Quorvan'", "'+31 10 123 45 67'", "'Sales'", "''", "''",
             "''", "'Mobile'", "'06-12345678'", "''", "''", "''", "''", "''", "''", "''", "''"},
        }));
}

// The fixture starts with a contact of its own, so an empty table afterwards shows that the
// clearing was saved even with nothing to insert.
TEST(UpdatePhonebook, AnEmptyPhonebookEmptiesTheAddressBook) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    StatusCapture status;
    auto out = stdoutLinesOf([&] { updatePhonebook(folder.path(), ResponseData{}); });
    EXPECT_EQ(status.lines.back(), "Updated address book with Phone System data");
    EXPECT_TRUE(rowsOf(folder / "AddressBook.sqlite", "SELECT * FROM Contact").empty());
}

TEST(UpdatePhonebook, FailuresAreReportedAndTheWriterGoesOn) {
    struct Case {
        std::string name;
        std::string setup;  // SQL run on the fixture first; empty: no AddressBook.sqlite at all
        std::vector<std::string> errors;
    };
    // Without the table both the clearing and the insert fail, giving two errors. Without the
    // Flags column the clearing still works and only the insert fails, giving one. The single
    // contact keeps it to one insert error per case.
    const Case cases[] = {
        {"missing table",
         "DROP TABLE Contact",
         {"Error clearing address book: no such table: Contact",
          "Error inserting phonebook entry: no such table: Contact"}},
        {"missing column",
         "ALTER TABLE Contact DROP COLUMN Flags",
         {"Error inserting phonebook entry: table Contact has no column named Flags"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        ASSERT_TRUE(createSoftphoneFolder(folder.path()));
        ASSERT_TRUE(runSQL(folder / "AddressBook.sqlite", c.setup));
        ResponseData data;
        data.Phonebook = {{"1", {"One", "", "", "", "", ""}}};
        auto out = stdoutLinesOf([&] { updatePhonebook(folder.path(), data); });
        // Only the error lines are compared; the progress lines around them are covered by other
        // tests.
        std::vector<std::string> errors;
        for (const std::string& line : out) {
            if (line.starts_with("Error")) {
                errors.push_back(line);
            }
        }
        EXPECT_THAT(errors, ElementsAreArray(c.errors));
        EXPECT_EQ(out.back(), "Updated address book with Phone System data");
    }
}

// The file exists but its content has no SQLite header, so connecting fails. The writer then stops
// before its first status line, leaving the error as the only output.
TEST(UpdatePhonebook, WithoutAConnectionWritesNothing) {
    ScratchFolder folder;
    writeFile(folder / "AddressBook.sqlite", std::string(4096, 'x'));
    StatusCapture status;
    auto out = stdoutLinesOf([&] { updatePhonebook(folder.path(), ResponseData{}); });
    EXPECT_TRUE(status.lines.empty());
    EXPECT_THAT(out, ElementsAre("Error creating database connection: failed to connect to "
                                 "database: file is not a database"));
}

// Reads the address book in the middle of the update, after each insert. The reader must still see
// the old contact, which holds only while the clearing and the inserts share one transaction that
// isn't committed yet.
TEST(UpdatePhonebook, AReaderDuringTheRebuildSeesTheOldContacts) {
    ScratchFolder folder;
    ASSERT_TRUE(createSoftphoneFolder(folder.path()));
    fs::path file = folder / "AddressBook.sqlite";
    // The trigger fires once per inserted row, so three contacts give three calls of midWrite()
    // and three entries in `seen`.
    ASSERT_TRUE(runSQL(file,
                       "CREATE TRIGGER ReadMidWrite AFTER INSERT ON Contact "
                       "BEGIN SELECT midWrite(); END"));
    std::vector<std::string> seen;
    // The callback refers to `file` and `seen`, so the hook is declared after them and goes away
    // before them. A failed read stores its error message instead of a name, so it shows up in the
    // comparison below.
    MidWriteHook hook([&] {
        auto rows = queryRows(file, "SELECT group_concat(Name) FROM Contact");
        seen.push_back(rows ? rows->at(0).at(0) : rows.error().message);
    });
    ResponseData data;
    data.Phonebook = threeContacts();
    auto out = stdoutLinesOf([&] { updatePhonebook(folder.path(), data); });

    EXPECT_EQ(out.back(), "Updated address book with Phone System data");
    EXPECT_THAT(seen, ElementsAre("Old Contact", "Old Contact", "Old Contact"));
    EXPECT_THAT(rowsOf(file, "SELECT ID, Name FROM Contact ORDER BY ID"),
                ElementsAreArray(Rows{{"5", "Eva"}, {"6", "Finn"}, {"7", "Gus"}}));
}

// Lets the update fail at its start, at its commit or halfway through the inserts. Each time the
// old contact must remain, and the writer must still print its closing line.
TEST(UpdatePhonebook, AnUpdateThatCannotBeSavedLeavesTheOldContacts) {
    enum class Lock { None, Read, Write };
    struct Case {
        std::string name;
        std::string setup;  // SQL run on the fixture first
        Lock lock;          // held by another connection past the busy time-out
        std::vector<std::string> errors;
    };
    // A write lock held elsewhere stops the transaction from starting. A read lock lets it start
    // and change rows, but blocks the commit. In the trigger case ID 5 is inserted, then ID 6
    // rolls everything back, the clearing included. Trying ID 7 after that would run outside the
    // transaction and be saved on its own beside the old contact.
    const Case cases[] = {
        {"the softphone writing",
         "",
         Lock::Write,
         {"Error starting address book update: database is locked"}},
        {"the softphone reading",
         "",
         Lock::Read,
         {"Error saving address book: database is locked"}},
        // An error after which SQLite undoes the whole transaction, as it may for a full disk;
        // the contacts after it are not tried.
        {"an insert that undoes the transaction",
         "CREATE TRIGGER NoRoom BEFORE INSERT ON Contact WHEN NEW.ID = 6 "
         "BEGIN SELECT RAISE(ROLLBACK, 'no room'); END",
         Lock::None,
         {"Error inserting phonebook entry: no room", "Error saving address book: no room"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        ASSERT_TRUE(createSoftphoneFolder(folder.path()));
        fs::path file = folder / "AddressBook.sqlite";
        ASSERT_TRUE(runSQL(file, c.setup));
        // Optional, so that the trigger case runs with no lock held.
        std::optional<HeldLock> lock;
        if (c.lock != Lock::None) {
            lock.emplace(file, c.lock == Lock::Read ? HeldLock::Kind::Read : HeldLock::Kind::Write);
            // If the lock wasn't obtained the update would simply succeed, and the case would fail
            // further down with a misleading message.
            ASSERT_TRUE(lock->ok) << lock->ok.error().message;
        }
        ResponseData data;
        data.Phonebook = threeContacts();
        StatusCapture status;
        auto out = stdoutLinesOf([&] { updatePhonebook(folder.path(), data); });
        // Held until the update has returned, then released before the rows are read back.
        lock.reset();

        // Each case's errors go between the clearing line and the closing line: five lines in all
        // for the lock cases, six for the trigger case with its two errors.
        std::vector<std::string> expected = {
            "Successfully connected to the SQLite database at " + pathToUtf8(file),
            "Connection succesful to AddressBook.sqlite", "Clearing address book database"};
        expected.insert(expected.end(), c.errors.begin(), c.errors.end());
        expected.push_back("Updated address book with Phone System data");
        EXPECT_THAT(out, ElementsAreArray(expected));
        EXPECT_THAT(status.lines, ElementsAreArray(statusLines));
        // Both ID and name are compared, so a partial save, such as ID 5 alone or beside the old
        // row, fails here.
        EXPECT_THAT(rowsOf(file, "SELECT ID, Name FROM Contact"),
                    ElementsAreArray(Rows{{"1", "Old Contact"}}));
    }
}
