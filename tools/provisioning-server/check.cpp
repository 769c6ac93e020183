// The data check: every answer read by the applet's decoder and described by its writers' rules,
// every theme archive extracted by the applet's unzipFile into a scratch folder, every
// translation table read by the applet's decoder.
#include "check.h"

#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "exchange/json.h"
#include "exchange/response.h"
#include "platform/extraction.h"
#include "platform/files.h"
#include "report.h"
#include "sealing/config.h"
#include "server.h"
#include "softphone/blf.h"
#include "softphone/language.h"
#include "softphone/phonebook.h"
#include "softphone/settings.h"
#include "softphone/theme.h"
#include "text.h"

namespace tolvane::server {

namespace fs = std::filesystem;

namespace {

// One tally per run, passed by reference through the check functions. Only problem() raises it,
// and checkProvisioningData turns zero into clean and anything above into failing.
struct Check {
    int Problems = 0;
};

// Plain report line, indented to sit under the heading that printLine wrote for the account,
// archive or table. It leaves the tally alone.
void note(std::string_view line) {
    printLine("  " + std::string(line));
}

// A line that points at something the applet copes with but an editor should mend begins with
// "  warning: "; it does not fail the check.
void warning(std::string_view line) {
    printLine("  warning: " + std::string(line));
}

// Windows editors often save JSON with a byte order mark. The applet passes one over at the start,
// but other readers may not.
void warnAboutByteOrderMark(std::string_view body) {
    if (json::startsWithByteOrderMark(body)) {
        warning("starts with a UTF-8 byte order mark (EF BB BF), which the applet passes over");
    }
}

// Every line that says something would fail begins with "  ! ", so that it can be found.
void problem(Check& check, std::string_view line) {
    // The count and the "  ! " line are made together here. A failure printed any other way would
    // leave the outcome clean.
    ++check.Problems;
    printLine("  ! " + std::string(line));
}

// Only a count of exactly 1 takes the singular, so zero reads "0 files".
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// lexically_relative compares the paths as text and does not look at the disk. Both must therefore
// be spelled the same way: an absolute path against a relative root gives an empty result.
std::string shownPath(const fs::path& path, const fs::path& root) {
    return pathToUtf8(path.lexically_relative(root));
}

// The entries of a folder, sorted by name so that the report reads the same on every run.
std::vector<fs::path> sortedEntries(const fs::path& folder, bool directories) {
    std::vector<fs::path> entries;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing. The walk just
    // ends, and the caller gets whatever was collected, which is an empty list for a folder that
    // is not there.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that an entry whose type cannot be read is skipped without ending
        // the walk.
        std::error_code typeError;
        if (directories ? it->is_directory(typeError) : it->is_regular_file(typeError)) {
            entries.push_back(it->path());
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// All regular files at any depth, sorted by path. A missing folder gives an empty list, which is
// why a data folder without theme/ or language/ passes without a problem. Linked folders are not
// entered, as that is the iterator's default.
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Who the answer is for. In a data folder the account's folders name the domain and the user;
// the password itself is never kept, only whether there is one.
struct Account {
    // These placeholders stay in place when an answer file is checked on its own, and so turn up
    // in the settings that are worked out from the domain and user.
    std::string Domain = "<domain>";
    std::string User = "<user>";
    // Three states: no value when no password file was read, false for an empty password, true for
    // a set one. reportSettings adds "(empty)" or "(set)" only when there is a value.
    std::optional<bool> PasswordSet;
};

// `kind` is both the label in the report and the name of the folder to look in. The lookup goes
// through findServedFile, as the server's own does, so the status reported here is the one a
// download would get.
void reportPackage(Check& check, std::string_view kind, const Theme& package,
                   const fs::path* dataFolder) {
    // Only when both are empty does the answer name no package. A version without a file name goes
    // on to the lookup, where the empty name gives 404 and so counts as a problem.
    if (package.Version.empty() && package.File.empty()) {
        note(std::string(kind) + ": none named");
        return;
    }
    std::string line = std::string(kind) + " version " + quotedForMessage(package.Version) +
                       ", file " + quotedForMessage(package.File);
    // Without a data folder there is nowhere to look, so the name is reported as it stands and no
    // problem is counted.
    if (dataFolder == nullptr) {
        note(line);
        return;
    }
    ServedFile served = findServedFile(*dataFolder, kind, package.File);
    if (served.Status == 200) {
        // The server names the file by its resolved path.
        std::error_code ec;
        // findServedFile returns a path with links resolved, so the root must be resolved as well
        // before the two are compared. With a data folder given as a relative path, the shown path
        // would otherwise come out empty.
        note(line + ": " + shownPath(served.Path, fs::weakly_canonical(*dataFolder, ec)));
        return;
    }
    // The applet's own words for the failed download, with the server's reason.
    const std::string status = std::to_string(served.Status);
    problem(check, line + ": " +
                       (kind == "theme"
                            ? "failed to download theme zip, received non-200 status: " + status
                            : "Error: Received status code " + status) +
                       " (" + served.Text + ")");
}

// Fills a Config with just the domain and user, lets settingValues derive the settings from it and
// the answer, and prints one line for each. The values shown are thus computed by the shared rules
// and not worked out a second time here.
void reportSettings(const Account& account, const ResponseData& answer) {
    Config config;
    config.Domain = account.Domain;
    config.SipUsername = account.User;
    const std::string serverURL = provisioningServerURL(config.Domain);
    for (const SettingValue& setting : settingValues(config, answer, serverURL)) {
        std::string line = "setting " + std::string(setting.Name) + " = ";
        // Tested by name before the value is looked at, so that setting.Val never reaches the line
        // for this setting.
        if (setting.Name == "AP_Password") {
            // The desktop's own SIP password; never shown, not even the account's.
            line += "the desktop's SIP password";
            if (account.PasswordSet) {
                line += *account.PasswordSet ? " (set)" : " (empty)";
            }
        } else if (const auto* text = std::get_if<std::string_view>(&setting.Val.value)) {
            line += quotedForMessage(*text);
        } else {
            // What is not text must be a 64-bit integer. std::get throws std::bad_variant_access
            // if the variant ever holds another type, so a new value type needs its own branch
            // above.
            line += std::to_string(std::get<std::int64_t>(setting.Val.value));
        }
        note(line);
    }
}

// Joins the non-empty slots in slot order. With only Codec1 and Codec3 filled, the line has two
// names and one comma; with all four empty it says "none".
void reportCodecs(const Codecs& codecs) {
    std::string enabled;
    for (const std::string* name :
         {&codecs.Codec1, &codecs.Codec2, &codecs.Codec3, &codecs.Codec4}) {
        if (!name->empty()) {
            enabled += enabled.empty() ? "" : ", ";
            enabled += quotedForMessage(*name);
        }
    }
    note("codecs enabled: " + (enabled.empty() ? "none" : enabled) +
         "; every other codec disabled");
}

void reportBLF(const BLF& blf) {
    if (blf.empty()) {
        note("BLF: no pages; every page and key is removed");
    }
    // layouts[index] is read below without a bounds check, so this relies on one layout for each
    // page, in the order of the pages.
    const std::vector<BLFPageLayout> layouts = blfPageLayouts(blf);
    for (std::size_t index = 0; index < blf.size(); ++index) {
        const auto& [pageKey, entries] = blf[index];
        const BLFPageLayout& page = layouts[index];
        std::string line = "BLF page " + quotedForMessage(pageKey) + ": " +
                           plural(entries.size(), "key", "keys") + ", page " +
                           std::to_string(page.ID);
        if (page.Known) {
            line += " " + quotedForMessage(page.Name);
        } else {
            line +=
                " without a name (unknown page key: an extra page after the softphone's four, "
                "labels as sent, no pickup or monitoring)";
        }
        note(line);
    }
}

// Tests each key with parseContactID and counts those that parse. Of three entries with one bad
// key, the report has one problem line and then "contacts: 2 of 3 phonebook entries written". The
// entries' own contents are not examined.
void reportPhonebook(Check& check, const Phonebook& phonebook) {
    std::size_t written = 0;
    for (const auto& [key, entry] : phonebook) {
        if (Result<std::int64_t> id = parseContactID(key); id) {
            ++written;
        } else {
            problem(check, "phonebook key " + quotedForMessage(key) +
                               " is skipped: Error converting key to int: " + id.error().message);
        }
    }
    note("contacts: " + std::to_string(written) + " of " +
         plural(phonebook.size(), "phonebook entry", "phonebook entries") + " written");
}

// `dataFolder`: where the answer's theme and translation table are looked for; none for an
// answer file checked on its own.
void checkAnswer(Check& check, const fs::path& file, const Account& account,
                 const fs::path* dataFolder) {
    FileResult<std::string> body = readWholeFile(file);
    if (!body) {
        problem(check, "cannot read the answer: " + body.error().error.message);
        return;
    }
    warnAboutByteOrderMark(*body);
    // Everything after this needs the decoded answer, so a body that does not decode gives a
    // single problem and ends the report for this answer.
    Result<ResponseData> answer = decodeResponse(*body);
    if (!answer) {
        problem(check, "failed to unmarshal response body: " + answer.error().message);
        return;
    }
    note("status " + quotedForMessage(answer->Status) + ", message " +
         quotedForMessage(answer->Message));
    reportPackage(check, "theme", answer->Theme, dataFolder);
    reportPackage(check, "language", answer->Language, dataFolder);
    reportSettings(account, *answer);
    reportCodecs(answer->Codecs);
    reportBLF(answer->BLF);
    reportPhonebook(check, answer->Phonebook);
}

// The last two parts of the path identify the account: accounts/example.org/100 is user 100 of
// domain example.org.
void checkAccount(Check& check, const fs::path& dataFolder, const fs::path& folder) {
    Account account;
    account.Domain = pathToUtf8(folder.parent_path().filename());
    account.User = pathToUtf8(folder.filename());
    printLine("account " + account.Domain + "/" + account.User);
    FileResult<std::string> password = readWholeFile(folder / "password");
    if (password) {
        // accountPassword drops one trailing line break first, so a file with nothing but a
        // newline counts as empty. An empty password is only noted, not counted as a problem.
        account.PasswordSet = !accountPassword(*password).empty();
        note(std::string("password ") + (*account.PasswordSet ? "set" : "empty"));
    } else {
        // No return here: the answer is still checked, so that one run shows what is wrong with
        // both files.
        problem(check, "no password: the server refuses the account (403): " +
                           password.error().error.message);
    }
    const fs::path answer = folder / "answer.json";
    std::error_code ec;
    // Looked for before reading, so that a missing answer is reported as the refusal it causes and
    // not as a read error from checkAnswer.
    if (!fs::exists(answer, ec)) {
        problem(check, "no answer.json: the server refuses the account (403)");
        return;
    }
    note("answer " + shownPath(answer, dataFolder));
    checkAnswer(check, answer, account, &dataFolder);
}

// A folder of our own under the temporary folder, so that whatever an archive holds lands in it.
Result<fs::path> makeScratchFolder() {
    std::string pattern = pathToUtf8(temporaryFolder() / "provisioning-check-XXXXXX");
    // mkdtemp creates the folder and replaces the six X's in place. The pattern must therefore be
    // a writable string, and afterwards it holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(fileError("mkdtemp", pattern, lastSystemError()));
    }
    return pathFromUtf8(pattern);
}

// Extracts one archive into a fresh scratch folder, looks for anything that landed beside the
// theme folder, and removes the scratch folder again. Once that folder exists there must be no
// early return, or it would be left behind.
void checkThemeArchive(Check& check, const fs::path& dataFolder, const fs::path& file) {
    printLine("theme archive " + shownPath(file, dataFolder));
    Result<fs::path> scratch = makeScratchFolder();
    if (!scratch) {
        problem(check, "no scratch folder to extract into: " + scratch.error().message);
        return;
    }
    // The theme folder lies one level down, so that anything written beside it shows.
    const fs::path theme = *scratch / "theme";
    // Each step runs only if the one before it succeeded, yet every branch goes on to the scan and
    // the removal below. Files left by a failed extraction are therefore looked at and cleared
    // away too.
    if (Status created = createDirectories(theme); !created) {
        problem(check, "failed to create theme directory: " + created.error().message);
    } else if (Status extracted = unzipFile(file, theme); !extracted) {
        problem(check, "failed to unzip theme: " + extracted.error().message);
    } else {
        note("extracted " + plural(filesBelow(theme).size(), "file", "files"));
    }
    std::error_code ec;
    // Lists only the top level of the scratch folder, where "theme" is the one name expected. An
    // entry written to "../x" from the theme folder would appear here as "x".
    for (fs::directory_iterator it(*scratch, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != "theme") {
            problem(check, "written outside the theme folder: " + pathToUtf8(it->path()));
        }
    }
    // Sets ec afresh, so an error left by the listing above is not mistaken for a failed removal.
    // A failed removal counts as a problem even if the archive itself was fine.
    fs::remove_all(*scratch, ec);
    if (ec) {
        problem(check, "cannot remove the scratch folder " + pathToUtf8(*scratch) + ": " +
                           systemErrorText(ec));
    }
}

void checkLanguageTable(Check& check, const fs::path& dataFolder, const fs::path& file) {
    printLine("language table " + shownPath(file, dataFolder));
    FileResult<std::string> body = readWholeFile(file);
    if (!body) {
        problem(check, "Error reading the response body: " + body.error().error.message);
        return;
    }
    warnAboutByteOrderMark(*body);
    Result<LanguageData> table = decodeLanguageData(*body);
    if (!table) {
        problem(check, "Error unmarshaling JSON: " + table.error().message);
        return;
    }
    // An empty table is valid: it is noted and adds nothing to the tally.
    if (table->empty()) {
        note("no languages: nothing is written");
    }
    for (const auto& [language, terms] : *table) {
        note("language " + quotedForMessage(language) + ": " +
             plural(terms.size(), "term", "terms"));
    }
}

void checkDataFolder(Check& check, const fs::path& dataFolder) {
    const fs::path accounts = dataFolder / "accounts";
    std::error_code ec;
    if (!fs::is_directory(accounts, ec)) {
        printLine("accounts");
        problem(check, "no accounts folder: the server answers every request with 404");
    }
    // Two fixed levels, domain and then user. If the accounts folder is missing the list is empty,
    // and the themes and tables are still checked.
    for (const fs::path& domain : sortedEntries(accounts, true)) {
        for (const fs::path& user : sortedEntries(domain, true)) {
            checkAccount(check, dataFolder, user);
        }
    }
    // Goes by the files present, not by what the answers name. An archive shared by many accounts
    // is extracted once, one that no answer mentions is checked too, and any regular file here is
    // treated as an archive whatever its extension.
    for (const fs::path& file : filesBelow(dataFolder / "theme")) {
        checkThemeArchive(check, dataFolder, file);
    }
    for (const fs::path& file : filesBelow(dataFolder / "language")) {
        checkLanguageTable(check, dataFolder, file);
    }
}

}  // namespace

CheckOutcome checkProvisioningData(const fs::path& path) {
    std::error_code ec;
    // With ec given, a missing path yields a status that is neither folder nor file instead of an
    // exception, and so ends in unusable below.
    const fs::file_status status = fs::status(path, ec);
    Check check;
    if (fs::is_directory(status)) {
        checkDataFolder(check, path);
    } else if (fs::is_regular_file(status)) {
        printLine("answer " + pathToUtf8(path));
        // A lone answer has no account folders around it, so the placeholder names are used and
        // the packages are not looked up.
        checkAnswer(check, path, Account{}, nullptr);
    } else {
        // Nothing has been printed at this point; telling the user is left to the caller.
        return CheckOutcome::unusable;
    }
    // Warnings are not counted, so a report that contains some can still end as clean.
    if (check.Problems == 0) {
        printLine("no problems: everything would provision");
        return CheckOutcome::clean;
    }
    printLine(plural(static_cast<std::size_t>(check.Problems), "problem", "problems") +
              ": the lines that begin with \"!\" would fail");
    return CheckOutcome::failing;
}

}  // namespace tolvane::server
