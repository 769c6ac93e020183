// A softphone folder for tests, demos and benchmarks: its databases made from schema.sql, and a
// way to read rows back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace tolvane::test {

// The fixture's databases by file name, in the order schema.sql lists them.
std::vector<std::string> softphoneDatabaseNames();

// Creates one of the fixture's databases ("Config.sqlite", ...) in `folder`, replacing any file
// of that name.
Status createSoftphoneDatabase(const std::filesystem::path& folder, std::string_view filename);

// Creates every database of the fixture in `folder`.
Status createSoftphoneFolder(const std::filesystem::path& folder);

// Runs SQL (several statements allowed) on a database file with a connection of its own.
Status runSQL(const std::filesystem::path& file, std::string_view sql);

// Rows of a query, each column as SQLite's text of it; SQL NULL reads as "NULL". Use quote() in
// the query to tell texts, numbers and NULL apart.
using Rows = std::vector<std::vector<std::string>>;
Result<Rows> queryRows(const std::filesystem::path& file, std::string_view sql);

}  // namespace tolvane::test
