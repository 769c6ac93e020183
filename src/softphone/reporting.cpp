// The softphone writers' reporting rules.
#include "softphone/reporting.h"

#include <string>

#include "platform/files.h"
#include "report.h"

namespace tolvane {

// Carries a database writer from opening its file to its final result, printing failures on the
// way. Between beginWrites and commitWrites, a statement's outcome goes through reportFailure,
// which either stops the writer or leaves a note on the Database. writerOutcome reads those notes
// at the end, so it needs the same handle.
Result<Database> createDatabaseConnection(const std::filesystem::path& folderPath,
                                          std::string_view filename) {
    Result<Database> db = openDatabase(folderPath, filename);
    if (db) {
        printLine("Successfully connected to the SQLite database at " +
                  pathToUtf8(joinPath(folderPath, filename)));
        updateStatus("Connection succesful to " + std::string(filename));
    }
    return db;
}

Status reportFailure(Database& db, const Status& outcome, std::string_view message) {
    if (outcome) {
        return {};
    }
    printLine(std::string(message) + outcome.error().message);
    // With the transaction rolled back, SQLite would commit each further statement on its own, so
    // the writer has to stop here.
    if (db.transactionUndone()) {
        return outcome;
    }
    db.noteSkippedFailure(outcome.error());
    return {};
}

Status writerOutcome(const Database& db, Status whole) {
    if (!whole) {
        return whole;
    }
    // Reached even after a successful commit: three noted failures give "3 statements failed, the
    // first: ".
    if (const Error* first = db.firstSkippedFailure()) {
        const int count = db.skippedFailures();
        return fail(count == 1 ? std::string("a statement failed: ")
                               : std::to_string(count) + " statements failed, the first: ",
                    *first);
    }
    return {};
}

Result<Transaction> beginWrites(Database& db, std::string_view what) {
    Result<Transaction> transaction = Transaction::begin(db);
    if (!transaction) {
        printLine("Error starting " + std::string(what) +
                  " update: " + transaction.error().message);
    }
    return transaction;
}

Status commitWrites(Transaction& transaction, Status written, std::string_view what) {
    // The commit's result replaces `written`, so the one check below reports either failure.
    if (written) {
        written = transaction.commit();
    }
    if (!written) {
        printLine("Error saving " + std::string(what) + ": " + written.error().message);
    }
    return written;
}

}  // namespace tolvane
