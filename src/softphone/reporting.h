// How the softphone's database writers report: the connection they open, a statement that
// failed, and the transaction each runs in. The SQLite wrapper (sqlite.h) itself reports nothing.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.h"
#include "softphone/sqlite.h"

namespace tolvane {

// Opens one of the softphone's databases as openDatabase does and reports a success: the path on
// standard output ("Successfully connected to the SQLite database at <path>") and the file name
// on the status line. A failure is given back for the writer to report.
Result<Database> createDatabaseConnection(const std::filesystem::path& folderPath,
                                          std::string_view filename);

// The rule for a statement that failed inside a writer: print `message` followed by the error
// and go on; only when the error undid the whole transaction is it given back, so that the
// writer stops. Success passes through. A failure the writer goes on past is noted on `db`.
Status reportFailure(Database& db, const Status& outcome, std::string_view message);

// What a writer that goes on past failed statements gives at its end: `whole` when the writer
// failed as a whole (it could not open, begin or commit), else, when statements failed, "N of its
// statements failed, the first: <error>", else success.
Status writerOutcome(const Database& db, Status whole);

// Begins one writer's transaction; a failure is printed as "Error starting <what> update: <error>",
// and nothing of that database is written.
Result<Transaction> beginWrites(Database& db, std::string_view what);

// Commits `transaction` once `written` succeeded. A failed write or commit is printed as
// "Error saving <what>: <error>", and the old rows stay.
Status commitWrites(Transaction& transaction, Status written, std::string_view what);

}  // namespace tolvane
