// BLF pages and keys: page layouts, key numbering, monitor values and failures.
#include "softphone/blf.h"
#include "softphone/reporting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture.h"
#include "scratch.h"
#include "softphone.h"

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// A softphone folder with an open handle on its Config.sqlite.
struct Softphone {
    // An EXPECT failure does not end a constructor, so a database that fails to open is reported
    // and db stays default-constructed.
    Softphone() {
        EXPECT_TRUE(createSoftphoneFolder(folder.path()));
        auto opened = createDatabaseConnection(folder.path(), "Config.sqlite");
        EXPECT_TRUE(opened.has_value());
        if (opened) {
            db = std::move(*opened);
        }
    }

    // Runs the writer, closes the handle and returns what it printed.
    std::vector<std::string> write(const BLF& blf) {
        ResponseData data;
        data.BLF = blf;
        auto out = stdoutLinesOf([&] { updateBLF(db, data); });
        // rows() reads the file by its path, so this handle is closed first. A second write() on
        // the same Softphone would run on the closed handle; each test calls it once.
        db.close();
        return out;
    }

    Rows rows(std::string_view sql) { return rowsOf(folder / "Config.sqlite", sql); }

    // Members are destroyed in reverse order: declared after folder, db lets go of the file before
    // the folder object is destroyed.
    ScratchFolder folder;
    Database db;
};

// SQLite's quote() puts text in single quotes and turns NULL into a bare NULL, so an empty label
// ('') and a missing one can be told apart. The expected rows below list their values in this
// column order.
constexpr std::string_view keyColumns =
    "SELECT ID, quote(Label), quote(Label2), quote(Ext), MonitorAccountId, DialAccountId, "
    "PickupEnabled, SpyEnabled, MonitorMode, ShowExt, ShowLabel, ShowLabel2, GridPosX, GridPosY, "
    "GridBLFPageID, DialMode, DialEver, ForcedStatus, Source FROM BLF ORDER BY ID";

}  // namespace

// The answer lists personal first and the keys are numbered in that order, while the page IDs are
// fixed: monitor 1, mobile 2, phonebook 3, personal 4. A key's GridBLFPageID is its page's ID less
// one, so Home on personal (ID 4) holds 3 and Alice on monitor (ID 1) holds 0.
TEST(UpdateBLF, WritesPagesAndKeysInTheAnswersOrder) {
    Softphone phone;
    auto out = phone.write({
        {"personal", {{"p1", {"Home", "", "0612", 0}}}},
        {"monitor", {{"m1", {"Alice", "Sales", "201", 0}}, {"m2", {"Bob", "", "202", 1}}}},
        {"mobile", {{"x", {"Carol", "Mobile", "0687", 2}}, {"y", {"", "", "0688", -1}}}},
        {"phonebook", {}},
    });
    EXPECT_THAT(
        out,
        ElementsAre("Configuring page for outerkey:personal",
                    "Configuring page for outerkey:monitor", "Configuring page for outerkey:mobile",
                    "Configuring page for outerkey:phonebook", "BLF updated succesfully"));
    // The seed page and key are gone; a page without entries still gets its row.
    EXPECT_THAT(phone.rows("SELECT ID, quote(Name), Enabled FROM BLFPages ORDER BY ID"),
                ElementsAreArray(Rows{{"1", "'BLF'", "1"},
                                      {"2", "'Mobile'", "1"},
                                      {"3", "'Phonebook'", "1"},
                                      {"4", "'Personal'", "1"}}));
    // Only a Monitor of 0 selects account 6; only the monitor page picks up and monitors; the
    // mobile page marks every label, an empty one too.
    EXPECT_THAT(phone.rows(keyColumns),
                ElementsAreArray(Rows{
                    {"1", "'Home'", "''", "'0612'", "6", "-1", "0", "0", "0", "1", "1", "1", "-1",
                     "-1", "3", "1", "0", "0", "0"},
                    {"2", "'Alice'", "'Sales'", "'201'", "6", "-1", "1", "0", "1", "1", "1", "1",
                     "-1", "-1", "0", "1", "0", "0", "0"},
                    {"3", "'Bob'", "''", "'202'", "-1", "-1", "1", "0", "1", "1", "1", "1", "-1",
                     "-1", "0", "1", "0", "0", "0"},
                    {"4", "'Carol (M)'", "'Mobile'", "'0687'", "-1", "-1", "0", "0", "0", "1", "1",
                     "1", "-1", "-1", "1", "1", "0", "0", "0"},
                    {"5", "' (M)'", "''", "'0688'", "-1", "-1", "0", "0", "0", "1", "1", "1", "-1",
                     "-1", "1", "1", "0", "0", "0"},
                }));
}

// "Monitor" and the empty key match no known page, so they take 5 and 6 in the order they come,
// above personal's 4, with an empty name. Their keys still hold the page ID less one: Upper 4,
// Nameless 5.
TEST(UpdateBLF, UnknownPageKeysGetTheirOwnIDsAboveTheKnownPages) {
    Softphone phone;
    // Page keys match case-sensitively: "Monitor" is not the monitor page.
    phone.write({
        {"Monitor", {{"a", {"Upper", "", "1", 0}}}},
        {"monitor", {{"b", {"Lower", "", "2", 0}}}},
        {"", {{"c", {"Nameless", "", "3", 0}}}},
    });
    EXPECT_THAT(phone.rows("SELECT ID, quote(Name) FROM BLFPages ORDER BY ID"),
                ElementsAreArray(Rows{{"1", "'BLF'"}, {"5", "''"}, {"6", "''"}}));
    EXPECT_THAT(
        phone.rows("SELECT Label, PickupEnabled, MonitorMode, GridBLFPageID FROM BLF "
                   "ORDER BY ID"),
        ElementsAreArray(
            Rows{{"Upper", "0", "0", "4"}, {"Lower", "1", "1", "0"}, {"Nameless", "0", "0", "5"}}));
}

TEST(UpdateBLF, AFailedKeyKeepsItsNumberAndTheRestAreWritten) {
    Softphone phone;
    // The trigger makes SQLite refuse the one row whose Ext is 'bad' and supplies the error text
    // that the writer is expected to print.
    ASSERT_TRUE(runSQL(phone.folder / "Config.sqlite",
                       "CREATE TRIGGER RefuseBad BEFORE INSERT ON BLF WHEN NEW.Ext = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'extension refused'); END"));
    auto out = phone.write({
        {"monitor", {{"one", {"A", "", "1", 0}}, {"two", {"B", "", "bad", 0}}}},
        {"personal", {{"three", {"C", "", "3", 0}}}},
    });
    EXPECT_THAT(out,
                ElementsAre("Configuring page for outerkey:monitor",
                            "Error inserting BLF entry 'two': extension refused",
                            "Configuring page for outerkey:personal", "BLF updated succesfully"));
    // Key 'two' used up number 2 without leaving a row, so C on the next page is 3, not 2.
    EXPECT_THAT(phone.rows("SELECT ID, Label FROM BLF ORDER BY ID"),
                ElementsAreArray(Rows{{"1", "A"}, {"3", "C"}}));
}

// No page line is printed, but the seed rows still go: clearing does not depend on the answer
// having pages.
TEST(UpdateBLF, AnEmptyAnswerEmptiesBothTables) {
    Softphone phone;
    EXPECT_THAT(phone.write({}), ElementsAre("BLF updated succesfully"));
    EXPECT_TRUE(phone.rows("SELECT * FROM BLF").empty());
    EXPECT_TRUE(phone.rows("SELECT * FROM BLFPages").empty());
}

TEST(UpdateBLF, FailedDeletesAndPageRowsAreReportedAndKeysStillWritten) {
    Softphone phone;
    // The old page row stays because its table refuses deletes, so the new page row collides.
    ASSERT_TRUE(runSQL(phone.folder / "Config.sqlite",
                       "CREATE TRIGGER KeepPages BEFORE DELETE ON BLFPages "
                       "BEGIN SELECT RAISE(ABORT, 'pages are kept'); END"));
    auto out = phone.write({{"monitor", {{"k", {"Kept", "", "1", 0}}}}});
    // The page row for monitor asks for ID 1, which the kept seed page still holds. The writer
    // goes on after both errors and ends with its usual line.
    EXPECT_THAT(out, ElementsAre("Error clearing BLF Pages: pages are kept",
                                 "Configuring page for outerkey:monitor",
                                 "Error creating BLF Page: UNIQUE constraint failed: BLFPages.ID",
                                 "BLF updated succesfully"));
    // The trigger guards BLFPages alone, so the seed key was deleted and just the new key is left.
    EXPECT_THAT(phone.rows("SELECT Label FROM BLF"), ElementsAre(ElementsAre("Kept")));
}
