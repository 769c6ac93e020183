// Run mode: the applet started in place of the softphone brings the softphone's files up to
// date and then starts it.
#include "runtolvane.h"

#include <utility>

#include "cycle.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "report.h"

namespace tolvane {

Status runTolvane(const Site& site, std::optional<Config> config) {
    if (!site.ProgramFolder) {
        updateStatus(noProgramFolderMessage);
        return fail("the program folder is unknown, so Tolvane.exe cannot be found: ",
                    site.ProgramFolder.error());
    }

    if (config) {
        logDebug("Starting provisioning cycle");
        Result<ResponseData> answer = sendProvisioningRequest(site, *config);
        if (!answer) {
            logDebug("ERORR: Something went wrong in POST request");
            printLine("Error in POST request: " + answer.error().message);
        } else {
            printLine("Response received: Status: " + answer->Status +
                      ", Message: " + answer->Message);
        }
        logDebug("Provisioning completed");
    } else {
        // Empty credentials would at best be refused; an answer to them would blank the account
        // the softphone signs in with. Whatever its files hold is the better choice.
        updateStatus(
            "No configuration loaded: nothing is sent to the provisioning server, and the "
            "softphone starts with the settings it has");
    }

    const std::filesystem::path softphone = joinPath(*site.ProgramFolder, "Tolvane.exe");
    logDebug("Executing: " + pathToUtf8(softphone));
    ProgramResult ran = executeFile(softphone, *site.ProgramFolder, {});
    if (!ran) {
        logDebug("Error executing file");
        printLine("Error executing file: " + ran.error().error.message);
        if (!ran.error().started) {
            return std::unexpected(std::move(ran.error().error));
        }
        return {};
    }
    logDebug("File executed successfully.");
    return {};
}

std::string softphoneNotStartedText(const Error& error) {
    return "The Tolvane softphone could not be started: " + error.message;
}

}  // namespace tolvane
