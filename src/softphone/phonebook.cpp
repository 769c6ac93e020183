// The address book writer: clears the Contact table and refills it from the answer, in one
// transaction.
#include "softphone/phonebook.h"

#include <limits>

#include "report.h"
#include "softphone/reporting.h"
#include "softphone/sqlite.h"
#include "text.h"

namespace tolvane {

namespace {

// Deletes every contact and inserts the answer's. A failed statement is reported and the next
// one runs, unless it undid the whole transaction: then its error ends the rebuild.
Status rebuildAddressBook(Database& db, const Phonebook& phonebook) {
    if (Status going =
            reportFailure(db, db.execute(clearContactsSQL), "Error clearing address book: ");
        !going) {
        return going;
    }

    for (const auto& [key, entry] : phonebook) {
        auto id = parseContactID(key);
        if (!id) {
            printLine("Error converting key to int: " + id.error().message);
            continue;
        }
        const ContactRow params = contactRow(*id, entry);
        if (Status going = reportFailure(db, db.execute(insertContactSQL, params),
                                         "Error inserting phonebook entry: ");
            !going) {
            return going;
        }
    }
    return {};
}

}  // namespace

ContactRow contactRow(std::int64_t id, const PhonebookEntry& entry) {
    return {
        id,                  // ID
        entry.Name,          // Name
        entry.SecondName,    // SecondName
        entry.Company,       // Company
        entry.PhoneNumber,   // PhoneNumber
        entry.Department,    // Department
        "",                  // JobTitle
        "",                  // Flags
        "",                  // Notes
        "Mobile",            // AdditionalLabel1
        entry.MobileNumber,  // AdditionalNumber1
        "",                  // AdditionalLabel2
        "",                  // AdditionalNumber2
        "",                  // AdditionalLabel3
        "",                  // AdditionalNumber3
        "",                  // AdditionalLabel4
        "",                  // AdditionalNumber4
        "",                  // AdditionalLabel5
        "",                  // AdditionalNumber5
    };
}

Result<std::int64_t> parseContactID(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return fail("parsing " + quotedForMessage(key) + ": invalid syntax");
    }
    // Accumulate towards the negative side, which holds one value more than the positive side.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool outOfRange = false;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return fail("parsing " + quotedForMessage(key) + ": invalid syntax");
        }
        int digit = c - '0';
        if (value < (lowest + digit) / 10) {
            outOfRange = true;  // keep reading: a later bad character is a syntax error
        } else if (!outOfRange) {
            value = value * 10 - digit;
        }
    }
    if (outOfRange || (!negative && value == lowest)) {
        return fail("parsing " + quotedForMessage(key) + ": value out of range");
    }
    return negative ? value : -value;
}

Status updatePhonebook(const std::filesystem::path& programFolder, const ResponseData& data) {
    auto db = createDatabaseConnection(programFolder, "AddressBook.sqlite");
    if (!db) {
        printLine("Error creating database connection: " + db.error().message);
        return std::unexpected(db.error());
    }

    updateStatus("Clearing address book database");
    Status written = [&]() -> Status {
        auto transaction = beginWrites(*db, "address book");
        if (!transaction) {
            return std::unexpected(transaction.error());
        }
        return commitWrites(*transaction, rebuildAddressBook(*db, data.Phonebook), "address book");
    }();
    updateStatus("Updated address book with Phone System data");
    Status outcome = writerOutcome(*db, std::move(written));
    db->close();
    return outcome;
}

}  // namespace tolvane
