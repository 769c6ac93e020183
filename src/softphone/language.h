// The language data: the answer's translation table downloaded and written into the softphone's
// "Language.sqlite".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "exchange/response.h"
#include "exchange/site.h"
#include "softphone/content_update.h"
#include "softphone/sqlite.h"

namespace tolvane {

// Language, then term, then translated text; both levels in document order.
using LanguageData = OrderedMap<OrderedMap<std::string>>;

// Decodes a translation table by the same rules as the provisioning answer.
Result<LanguageData> decodeLanguageData(std::string_view body);

// Downloads and decodes the translation table; absent data (and no error) for a status other
// than 200.
Result<std::optional<LanguageData>> requestLanguageFile(const Site& site,
                                                        std::string_view fileName);

// Opens "Language.sqlite" (the language database) in the program folder.
Result<Database> connectLanguageDB(const Site& site);

// The language tag of one term: sets the language's column of every row whose Term is `term`;
// reports its own failure, and gives an error only when that failure undid the enclosing
// transaction. A language holding a NUL byte names no column and fails without reaching SQLite.
Status updateLangTag(Database& db, std::string_view term, std::string_view language,
                     std::string_view text);

// The writing half of updateLanguage: the whole table in one write transaction, every language in
// turn, each with one statement prepared once and run for each of its terms. A failed update is
// reported and undoes only itself (and is noted on `db`). A write lock held past the busy
// time-out ("Error starting Tolvane Language database update: <error>"), a failed commit or an
// update that undid the whole transaction ("Error saving Tolvane Language database: <error>")
// leaves the old texts, and is the error given.
Status writeLanguageData(Database& db, const LanguageData& data);

// Downloads the table and writes every translation; reports its own failures, and gives what was
// not written and whose fault that is (softphone/content_update.h).
UpdateStatus updateLanguage(const Site& site, std::string_view fileName);

}  // namespace tolvane
