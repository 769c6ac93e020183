// The provisioning cycle: one request to the provisioning server, and everything its answer says
// to write into the softphone's folder.
#include "cycle.h"

#include <string>
#include <string_view>
#include <vector>

#include "exchange/http.h"
#include "exchange/limits.h"
#include "exchange/request.h"
#include "exchange/system_proxy.h"
#include "platform/files.h"
#include "report.h"
#include "softphone/content_update.h"
#include "softphone/language.h"
#include "softphone/phonebook.h"
#include "softphone/settings.h"
#include "softphone/theme.h"
#include "text.h"

namespace tolvane {

namespace {

// Versions are labels typed by people on the server side: blanks around them (also Unicode ones,
// by the configuration reader's rule) do not make a new version. Inside they count byte for byte.
bool versionChanged(std::string_view stored, std::string_view received) {
    return trimWhiteSpace(stored) != trimWhiteSpace(received);
}

// What arrived for the POST. The body is streamed, so that "Requested provisioning from" shows
// when the answer arrives, a non-200 answer's body is never read, and a failure while reading
// the body is told apart from one before any answer.
struct Answer {
    bool arrived = false;
    bool refused = false;  // a status other than 200: the transfer was ended on purpose
    long status = 0;
    std::string body;
};

Result<std::string> postRequest(const Site& site, const std::string& address,
                                const std::string& requestBody) {
    Answer answer;
    auto arrive = [&](long status) {
        answer.arrived = true;
        answer.status = status;
        updateStatus("Requested provisioning from " + address);
    };
    BodySink sink = [&](long status, std::string_view chunk) -> Status {
        if (!answer.arrived) {
            arrive(status);
        }
        if (status != 200) {
            answer.refused = true;
            return fail("answer refused");
        }
        return appendWithinLimit(answer.body, chunk, site.Client.Limits.AnswerBytes, "the answer");
    };

    Result<long> posted =
        httpPostStream(site.Client, address, "application/json", requestBody, sink);
    if (!posted && !answer.refused) {
        if (answer.arrived) {
            return fail("failed to read response body: ", posted.error());
        }
        logDebug("Failed to send POST request");
        return fail("failed to send POST request: ", posted.error());
    }
    if (!answer.arrived) {
        arrive(*posted);  // an answer without a body
    }
    if (answer.status != 200) {
        return fail("received non-200 response: " + std::to_string(answer.status));
    }
    return std::move(answer.body);
}

// Standard output shows this much of an answer that could not be read: enough to see what came,
// never a line of hundreds of MB.
constexpr std::size_t shownBodyBytes = 64 * 1024;

// The body's beginning, cut at a character, and how many bytes were left out.
std::string shownBody(std::string_view body) {
    if (body.size() <= shownBodyBytes) {
        return std::string(body);
    }
    std::size_t cut = shownBodyBytes;
    // Back to the start of a UTF-8 sequence (at most three continuation bytes).
    for (int back = 0; back < 3 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80; ++back) {
        --cut;
    }
    return std::string(body.substr(0, cut)) + " [" + std::to_string(body.size() - cut) +
           " more bytes not shown]";
}

// What the writers of one cycle could not write, each error naming the part and why.
using NotWritten = std::vector<Error>;

void noteNotWritten(NotWritten& notWritten, std::string_view what, const Error& cause) {
    Error failure = wrapError(std::string(what) + ": ", cause);
    logDebug("Not written: " + failure.message);
    notWritten.push_back(std::move(failure));
}

void updateTheme(const Site& site, Config& config, const ResponseData& answer,
                 NotWritten& notWritten) {
    updateStatus("Current Theme Version: " + config.ThemeVersion);
    if (!versionChanged(config.ThemeVersion, answer.Theme.Version)) {
        return;
    }
    updateStatus("Different Theme Version received: " + answer.Theme.Version);
    printLine("A new version of the Theme is available!");
    // The status line, the debug log and standard output: where the user, support staff and
    // scripts each look. The cycle goes on either way.
    UpdateStatus updated = updateThemePackage(site, answer);
    if (!updated) {
        updateStatus("Error updating theme: " + updated.error().Cause.message);
        noteNotWritten(notWritten, "the theme", updated.error().Cause);
    }
    // A broken package is recorded too, so that it is not fetched on every start; a failure on
    // our side (the network, the disk, a held file) is not, so that the next cycle tries again.
    if (recordsVersion(updated)) {
        config.ThemeVersion = answer.Theme.Version;
    }
}

void updateLanguageData(const Site& site, Config& config, const ResponseData& answer,
                        NotWritten& notWritten) {
    updateStatus("Current Language Version: " + config.LanguageVersion);
    if (!versionChanged(config.LanguageVersion, answer.Language.Version)) {
        return;
    }
    updateStatus("Different Language Version received: " + answer.Language.Version);
    printLine("A new version of the Language is available!");
    UpdateStatus updated = updateLanguage(site, answer.Language.File);
    if (!updated) {
        noteNotWritten(notWritten, "Language.sqlite (the translation table)",
                       updated.error().Cause);
    }
    if (recordsVersion(updated)) {
        config.LanguageVersion = answer.Language.Version;
    }
}

Status saveAt(const Site& site, const Config& config) {
    auto location = configFilePath(site.ProgramFolder);
    if (!location) {
        return std::unexpected(location.error());
    }
    return saveConfigAt(*location, config);
}

// One cycle: the answer, and what its writers could not write.
struct Provisioned {
    ResponseData Answer;
    NotWritten Failures;
};

Result<Provisioned> provision(const Site& site, Config& config) {
    const std::string address = siteAddress(site, "/tolvane");
    logDebug("Formulated provisioning URL: " + address);
    const std::string requestBody = encodeProvisioningRequest(config);
    updateStatus("Generating provisioning request");

    Result<std::string> body = postRequest(site, address, requestBody);
    if (!body) {
        return std::unexpected(body.error());
    }
    Result<ResponseData> answer = decodeResponse(*body);
    if (!answer) {
        printLine("Body: " + shownBody(*body));
        return fail("failed to unmarshal response body: ", answer.error());
    }

    Provisioned provisioned;
    // Each writer says for itself when there is no program folder, and the cycle goes on.
    auto inProgramFolder = [&](std::string_view what, auto write) {
        if (!site.ProgramFolder) {
            updateStatus(noProgramFolderMessage);
            noteNotWritten(provisioned.Failures, what, site.ProgramFolder.error());
        } else if (Status written = write(*site.ProgramFolder); !written) {
            noteNotWritten(provisioned.Failures, what, written.error());
        }
    };
    inProgramFolder("Config.sqlite (the settings, codecs and BLF keys)",
                    [&](const auto& folder) { return updateDatabase(folder, config, *answer); });
    inProgramFolder("AddressBook.sqlite (the address book)",
                    [&](const auto& folder) { return updatePhonebook(folder, *answer); });
    updateTheme(site, config, *answer, provisioned.Failures);
    updateLanguageData(site, config, *answer, provisioned.Failures);
    provisioned.Answer = std::move(*answer);
    return provisioned;
}

}  // namespace

Result<ResponseData> sendProvisioningRequest(const Site& site, Config& config) {
    Result<Provisioned> provisioned = provision(site, config);
    if (!provisioned) {
        return std::unexpected(provisioned.error());
    }
    return std::move(provisioned->Answer);
}

Status applyConfigChanges(const Site& site, Config config) {
    // Automatic proxy configuration that timed out before is tried again: the network may have
    // changed since (a VPN connected while the window stayed open).
    forgetSystemProxyTimeouts();
    // The values as given, whatever the stored file holds; the caller's record stays untouched.
    Config applied = std::move(config);
    if (Status saved = saveAt(site, applied); !saved) {
        // The cycle still runs: the softphone can be provisioned even where the file cannot be
        // written. Said here, since the second save's error is the one the caller reports.
        logDebug("Error saving config before provisioning");
        printLine("Error saving config before provisioning: " + saved.error().message);
    }

    Result<Provisioned> provisioned = provision(site, applied);
    if (!provisioned) {
        printLine("Error in POST request: " + provisioned.error().message);
        return std::unexpected(provisioned.error());
    }
    const ResponseData& answer = provisioned->Answer;
    printLine("Response received: Status: " + answer.Status + ", Message: " + answer.Message);
    Status saved = saveAt(site, applied);
    // An answer that was not written in full is no success, whatever the save says: the window
    // shows what was left out and why.
    if (provisioned->Failures.empty()) {
        return saved;
    }
    std::string message = saved ? "" : saved.error().message + "; ";
    message += "not written: ";
    for (std::size_t i = 0; i < provisioned->Failures.size(); ++i) {
        message += (i == 0 ? "" : "; ") + provisioned->Failures[i].message;
    }
    return fail(std::move(message));
}

}  // namespace tolvane
