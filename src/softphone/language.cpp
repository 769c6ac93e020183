// The translation table: downloaded from the provisioning server and written into the
// softphone's Translate_Config table, one column per language, in one transaction.
#include "softphone/language.h"

#include <new>
#include <span>
#include <utility>

#include "exchange/http.h"
#include "exchange/json.h"
#include "exchange/json_map.h"
#include "exchange/limits.h"
#include "report.h"
#include "softphone/content_update.h"
#include "softphone/reporting.h"

namespace tolvane {

namespace {

// The language becomes a quoted identifier; the texts are bound. Nothing else of the statement
// depends on the data, so one statement per language serves all of its terms.
std::string languageStatement(std::string_view language) {
    std::string sql = "UPDATE Translate_Config SET \"";
    sql.reserve(sql.size() + language.size() + 24);
    for (char c : language) {
        if (c == '"') {
            sql += '"';
        }
        sql += c;
    }
    sql += "\" = ? WHERE Term = ?";
    return sql;
}

// Whether the translation table stands and has no column for `language` (SQLite matches column
// names ignoring ASCII case, as NOCASE does). A table that is missing altogether is no language
// of the server's but a broken database.
bool languageUnknown(Database& db, std::string_view language) {
    const SqlValue name(language);
    Result<std::int64_t> unknown = db.queryNumber(
        "SELECT EXISTS (SELECT 1 FROM pragma_table_info('Translate_Config')) AND NOT EXISTS "
        "(SELECT 1 FROM pragma_table_info('Translate_Config') WHERE name = ?1 COLLATE NOCASE)",
        std::span(&name, 1));
    return unknown && *unknown != 0;
}

Status runLangTag(Database& db, const std::string& sql, std::string_view term,
                  std::string_view language, std::string_view text) {
    // SQLite reads a statement only up to its first NUL byte, so a NUL in the language would cut
    // the statement short inside the identifier. No column can be named so; the update fails
    // before SQLite sees it, whatever SQLite's tokenizer would make of the rest.
    Status ok = sql.find('\0') == std::string::npos ? db.execute(sql, {text, term})
                                                    : fail("a column name cannot hold a NUL byte");
    if (ok) {
        return {};
    }
    // A server may serve more languages than this softphone knows: those updates fail, are
    // printed and logged like any other, and are no failure of the writer.
    const bool unknown = !db.transactionUndone() && languageUnknown(db, language);
    Status going = unknown ? Status{} : reportFailure(db, ok, "Error updating language config: ");
    if (unknown) {
        printLine("Error updating language config: " + ok.error().message);
    }
    std::string entry = "Error updating DB using: ";
    entry += sql;
    entry += " with ";
    entry += language;
    entry += "='";
    entry += text;
    entry += "' on ";
    entry += term;
    logDebug(entry);
    return going;
}

Result<LanguageData> decode(std::string_view body) {
    json::Reader reader(body);
    LanguageData data;
    json::readMap(reader, data, [](json::Reader& r, OrderedMap<std::string>& terms) {
        return json::readMap(r, terms, json::readText);
    });
    if (Status status = reader.finish(); !status) {
        return std::unexpected(status.error());
    }
    return data;
}

}  // namespace

Result<LanguageData> decodeLanguageData(std::string_view body) {
    try {
        return decode(body);
    } catch (const std::bad_alloc&) {
        return fail("out of memory while reading the translation table");
    }
}

namespace {

// What requestLanguageFile gives, with what updateLanguage needs besides: whose fault an error
// is, and the status of an answer other than 200.
struct LanguageFetch {
    Result<std::optional<LanguageData>> Data;
    FailureSide Side = FailureSide::ours;
    long Status = 0;
};

LanguageFetch fetchLanguageFile(const Site& site, std::string_view fileName) {
    updateStatus("Updating language database");
    std::string address = siteAddress(site, "/language/" + std::string(fileName));
    logDebug("Formulated language URL: " + address);

    // The body is kept only for a 200; the status seen by the sink tells an answer whose body
    // broke off from a request that got no answer at all.
    std::string body;
    long answered = 0;
    bool tooLarge = false;
    Result<long> status =
        httpGetStream(site.Client, address, [&](long code, std::string_view chunk) {
            answered = code;
            if (code != 200) {
                return Status{};
            }
            Status kept = appendWithinLimit(body, chunk, site.Client.Limits.LanguageTableBytes,
                                            "the translation table");
            tooLarge = !kept;
            return kept;
        });
    if (!status && answered == 0) {
        printLine("Error fetching the JSON file: " + status.error().message);
        return {std::unexpected(status.error()), FailureSide::ours, 0};
    }
    updateStatus("Succesful in language dataset request");

    long code = status ? *status : answered;
    if (code != 200) {
        printLine("Error: Received status code " + std::to_string(code));
        return {std::optional<LanguageData>(), FailureSide::package, code};
    }
    if (!status) {
        printLine("Error reading the response body: " + status.error().message);
        // A table over the limit is the package's fault: fetching it again gives the same.
        return {std::unexpected(status.error()),
                tooLarge ? FailureSide::package : FailureSide::ours, code};
    }
    Result<LanguageData> data = decodeLanguageData(body);
    if (!data) {
        printLine("Error unmarshaling JSON: " + data.error().message);
        return {std::unexpected(data.error()), FailureSide::package, code};
    }
    return {std::optional<LanguageData>(std::move(*data)), FailureSide::ours, code};
}

}  // namespace

Result<std::optional<LanguageData>> requestLanguageFile(const Site& site,
                                                        std::string_view fileName) {
    return fetchLanguageFile(site, fileName).Data;
}

Result<Database> connectLanguageDB(const Site& site) {
    if (!site.ProgramFolder) {
        updateStatus(noProgramFolderMessage);
        return std::unexpected(site.ProgramFolder.error());
    }
    Result<Database> db = createDatabaseConnection(*site.ProgramFolder, "Language.sqlite");
    if (!db) {
        printLine("Error creating database connection: " + db.error().message);
    }
    return db;
}

Status updateLangTag(Database& db, std::string_view term, std::string_view language,
                     std::string_view text) {
    return runLangTag(db, languageStatement(language), term, language, text);
}

Status writeLanguageData(Database& db, const LanguageData& data) {
    if (data.empty()) {
        return {};  // nothing to write: no reason to wait for the softphone's lock
    }
    // The whole table in one transaction: the softphone never shows half of it in the new
    // language, and the table costs one round of disk syncs rather than one per term.
    constexpr std::string_view what = "Tolvane Language database";
    auto transaction = beginWrites(db, what);
    if (!transaction) {
        return std::unexpected(transaction.error());
    }
    auto write = [&]() -> Status {
        for (const auto& [language, terms] : data) {
            updateStatus("Updating language: " + language);
            const std::string sql = languageStatement(language);
            for (const auto& [term, text] : terms) {
                if (Status going = runLangTag(db, sql, term, language, text); !going) {
                    return going;
                }
            }
        }
        return {};
    };
    return commitWrites(*transaction, write(), what);
}

UpdateStatus updateLanguage(const Site& site, std::string_view fileName) {
    LanguageFetch fetched = fetchLanguageFile(site, fileName);
    if (!fetched.Data) {
        printLine("Error reading language file: " + fetched.Data.error().message);
        return std::unexpected(UpdateFailure{
            wrapError("failed to download the translation table: ", fetched.Data.error()),
            fetched.Side});
    }
    updateStatus("Establishing connection to Tolvane Language database");
    Result<Database> db = connectLanguageDB(site);
    if (!db) {
        printLine("Error creating database connection: " + db.error().message);
        return ourFailure(db.error());
    }
    // Absent data (a status other than 200) still opens and closes the database.
    if (!*fetched.Data) {
        db->close();
        return packageFailure(makeError("the translation table was refused: status " +
                                        std::to_string(fetched.Status)));
    }
    Status written = writeLanguageData(*db, **fetched.Data);
    db->close();
    if (!written) {
        return ourFailure(written.error());  // the lock, the disk: the next cycle tries again
    }
    // Updates that failed on their own name a language the softphone's table has no column for:
    // the table's fault, which another download would not mend.
    if (Status each = writerOutcome(*db, {}); !each) {
        return packageFailure(each.error());
    }
    return {};
}

}  // namespace tolvane
