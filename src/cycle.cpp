// The provisioning cycle: one request to the provisioning server, and everything its answer says
// to write into the softphone's folder.
#include "cycle.h"

#include <string>
#include <string_view>

#include "exchange/http.h"
#include "exchange/request.h"
#include "platform/files.h"
#include "report.h"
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
        answer.body.append(chunk);
        return {};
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

void updateTheme(const Site& site, Config& config, const ResponseData& answer) {
    updateStatus("Current Theme Version: " + config.ThemeVersion);
    if (!versionChanged(config.ThemeVersion, answer.Theme.Version)) {
        return;
    }
    updateStatus("Different Theme Version received: " + answer.Theme.Version);
    printLine("A new version of the Theme is available!");
    // The status line, the debug log and standard output: where the user, support staff and
    // scripts each look. The cycle goes on either way.
    if (Status updated = downloadAndUnzipTheme(site, answer); !updated) {
        updateStatus("Error updating theme: " + updated.error().message);
    }
    // Recorded even after a failure, so that a broken package is not fetched on every start.
    config.ThemeVersion = answer.Theme.Version;
}

void updateLanguageData(const Site& site, Config& config, const ResponseData& answer) {
    updateStatus("Current Language Version: " + config.LanguageVersion);
    if (!versionChanged(config.LanguageVersion, answer.Language.Version)) {
        return;
    }
    updateStatus("Different Language Version received: " + answer.Language.Version);
    printLine("A new version of the Language is available!");
    updateLanguage(site, answer.Language.File);
    config.LanguageVersion = answer.Language.Version;
}

Status saveAt(const Site& site, const Config& config) {
    auto location = configFilePath(site.ProgramFolder);
    if (!location) {
        return std::unexpected(location.error());
    }
    return saveConfigAt(*location, config);
}

}  // namespace

Result<ResponseData> sendProvisioningRequest(const Site& site, Config& config) {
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
        printLine("Body: " + *body);
        return fail("failed to unmarshal response body: ", answer.error());
    }

    // Each writer says for itself when there is no program folder, and the cycle goes on.
    auto inProgramFolder = [&site](auto write) {
        if (site.ProgramFolder) {
            write(*site.ProgramFolder);
        } else {
            updateStatus(noProgramFolderMessage);
        }
    };
    inProgramFolder([&](const auto& folder) { updateDatabase(folder, config, *answer); });
    inProgramFolder([&](const auto& folder) { updatePhonebook(folder, *answer); });
    updateTheme(site, config, *answer);
    updateLanguageData(site, config, *answer);
    return answer;
}

Status applyConfigChanges(const Site& site, Config config) {
    // The values as given, whatever the stored file holds; the caller's record stays untouched.
    Config applied = std::move(config);
    if (Status saved = saveAt(site, applied); !saved) {
        // The cycle still runs: the softphone can be provisioned even where the file cannot be
        // written. Said here, since the second save's error is the one the caller reports.
        logDebug("Error saving config before provisioning");
        printLine("Error saving config before provisioning: " + saved.error().message);
    }

    Result<ResponseData> answer = sendProvisioningRequest(site, applied);
    if (!answer) {
        printLine("Error in POST request: " + answer.error().message);
        return std::unexpected(answer.error());
    }
    printLine("Response received: Status: " + answer->Status + ", Message: " + answer->Message);
    return saveAt(site, applied);
}

}  // namespace tolvane
