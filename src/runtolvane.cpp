// Run mode: the applet started in place of the softphone brings the softphone's files up to
// date and then starts it.
#include "runtolvane.h"

#include "cycle.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "report.h"

namespace tolvane {

void runTolvane(const Site& site, std::optional<Config> config) {
    if (!site.ProgramFolder) {
        updateStatus(noProgramFolderMessage);
        return;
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
    if (Status ran = executeFile(softphone, *site.ProgramFolder, {}); !ran) {
        logDebug("Error executing file");
        printLine("Error executing file: " + ran.error().message);
    } else {
        logDebug("File executed successfully.");
    }
}

}  // namespace tolvane
