// `zel-tolvane run` for real: the applet built for a loopback provisioning server, copied into a
// program folder of its own beside a stand-in softphone and the softphone's databases, started
// from another working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "capture.h"
#include "e2e_server.h"
#include "output.h"
#include "process_runner.h"
#include "proxy_environment.h"
#include "python.h"
#include "scratch.h"
#include "secrets.h"
#include "server.h"
#include "softphone.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Handed to the applet as PROCESSOR_IDENTIFIER. The "no configuration" case expects it back word
// for word, with the load error following on the same line, since the applet prints no line break
// between the two.
const std::string processorID = "AMD64 Family 25 Model 33 Stepping 2, AuthenticAMD";
// One value with three uses: it is written to the applet's configuration, it is the account's
// password on the server, and it is the text the outputs and logs are searched for. They must stay
// the same value, or the searches would look for a password the run never used.
const std::string password = escapingPassword;
// The port is fixed when the tests are built, so two runs of these tests cannot serve on it at the
// same time.
const std::string address = "https://127.0.0.1:" + std::to_string(TOLVANE_E2E_PORT) + "/tolvane";

// Theme 2.0 and language 5 differ from the 1.0 and 4 that SetUp writes to the configuration, so a
// run with this answer has both to update. The checks below read back BrowserURL, so a change
// there must be made in both places.
const std::string fullAnswer = R"({
  "status": "success", "message": "",
  "theme": {"version": "2.0", "file": "blue.zip"},
  "language": {"version": "5", "file": "nl.json"},
  "codecs": {"1": "opus", "2": "G722", "3": "PCMA", "4": "PCMU"},
  "settings": {"BrowserURL": "https://intranet.example/", "ContactURL": "https://c.example/",
               "Theme": "blue", "AP_RemoveManuallyConfiguredBLF": 1,
               "WebSearchURL": "https://s.example/?q=", "WebSearchEnabled": 1,
               "ShowBrowserButton": 0, "MaxLineButton": 6},
  "phonebook": {"10": {"Name": "Ann", "PhoneNumber": "1002", "MobileNumber": "+31612345678"},
                "11": {"Name": "Bob", "PhoneNumber": "1003"}},
  "blf": {"monitor": {"1": {"Label": "Ann", "Ext": "1002", "monitor": 1}},
          "personal": {"1": {"Label": "Home", "Ext": "0201234567", "monitor": 0}}}
})";

// Fixture for whole runs of the applet. GoogleTest builds a new object for each test, so folders,
// databases and configuration start afresh between tests, but not between the cases of the table
// test, which resets them itself. SetUp leaves the server's data ready but starts no server: each
// test starts its own and keeps it alive while the applet runs.
class RunMode : public LoopbackTest {
protected:
    // Kept apart from the working directory so that the tests can tell which of the two the applet
    // uses: the debug log belongs in the working directory, while the softphone must run in the
    // program folder.
    ScratchFolder programFolder;
    ScratchFolder workingDirectory;
    // Passed as USERPROFILE, the second place where the applet looks for a configuration. It stays
    // empty, so that taking the file out of the program folder leaves none to find.
    ScratchFolder home;
    ScratchFolder serverFolder;
    // These paths are built from the scratch folders above. Members are initialised in the order
    // of their declaration, so they must stay below them.
    fs::path applet = programFolder / "zel-tolvane";
    fs::path softphone = programFolder / "Tolvane.exe";
    fs::path data = serverFolder / "data";

    void SetUp() override {
        fs::copy_file(TOLVANE_E2E_BINARY, applet);
        fs::copy_file(TOLVANE_FAKE_SOFTPHONE, softphone);
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        // The plain form, which the applet reads as well as the sealed one.
        writeFile(programFolder / "zel_tolvane.config",
                  "domain=pbx.example\nuser=1001\npassword=" + password +
                      "\nthemeversion=1.0\nlanguageversion=4\n");
        // The table test replaces the accounts folder under data for each case but goes on using
        // the theme archive beside it.
        serveSampleAccount(data, password, fullAnswer);
    }

    // TOLVANE_E2E_MARK means nothing to the run itself: the softphone's record must repeat it,
    // which shows that the softphone inherits the applet's environment.
    ProcessOutcome run(const std::vector<std::string>& arguments) {
        return runProcess(applet, arguments, workingDirectory.path(),
                          {{"PROCESSOR_IDENTIFIER", processorID},
                           {"USERPROFILE", home.path().string()},
                           {"TOLVANE_E2E_MARK", "the applet's environment"}});
    }

    // Gives the first Val stored under the name. A missing row and an empty value both come back
    // as "", so a check against "" accepts either. The name goes into the query as it stands and
    // must hold no single quote.
    std::string setting(const std::string& name) {
        Rows rows = rowsOf(programFolder / "Config.sqlite",
                           "SELECT Val FROM Settings WHERE Name = '" + name + "'");
        return rows.empty() ? "" : rows.front().front();
    }
};

// Every way the provisioning can end, and how the softphone ends: the softphone is started all
// the same, and the applet ends with status 0. Only a softphone that cannot be started fails the
// run: standard error says why and the status is 1.
TEST_F(RunMode, ProvisionsWhatItCanAndAlwaysStartsTheSoftphone) {
    // The cases name their fields with designated initialisers, which C++ wants in the order of
    // declaration, so a new field's place here decides its place in the cases. A case states just
    // what differs from these defaults.
    struct Case {
        std::string name;
        std::vector<std::string> output;  // in this order; {folder} is the program folder
        // Whether the settings, theme and language must have changed after the run. When false,
        // they must be as the reset at the top of the loop left them.
        bool provisioned = false;
        bool softphoneStarts = true;
        bool withConfig = true;
        bool withServer = true;
        std::string answer = fullAnswer;       // empty: the account is unknown
        std::string softphoneExit = "0";       // empty: no softphone
        std::vector<std::string> absent = {};  // texts that must not appear
        // The applet's own status, not the softphone's: with softphoneExit "3" the applet reports
        // "exit status 3" and still ends with 0.
        int exitStatus = 0;
        std::string notice = "";  // standard error's line; {folder} is the program folder
    };
    const std::string started = "Tolvane softphone started in {folder}";
    // The cases share one program folder and run in this order. Some expected lines stop early
    // because the rest varies or is not of interest: the unreachable server's line ends at
    // "after", where the elapsed time follows.
    const Case cases[] = {
        {.name = "full run",
         .output = {"Generating provisioning request", "Requested provisioning from " + address,
                    "Response received: Status: success, Message: ", started},
         .provisioned = true},
        {.name = "server unreachable",
         .output = {"Generating provisioning request",
                    "Error in POST request: failed to send POST request: Post \"" + address +
                        "\": Failed to connect to 127.0.0.1 port " +
                        std::to_string(TOLVANE_E2E_PORT) + " after",
                    started},
         .withServer = false,
         .absent = {"Response received"}},
        {.name = "unknown account",
         .output = {"Error in POST request: received non-200 response: 403", started},
         .answer = "",
         .absent = {"Response received"}},
        {.name = "undecodable answer",
         .output = {R"(Body: {"status": "success", "codecs": [)",
                    "Error in POST request: failed to unmarshal response body: ", started},
         .answer = R"({"status": "success", "codecs": [)",
         .absent = {"Response received"}},
        {.name = "softphone ends with 3",
         .output = {"Response received: Status: success, Message: ", started,
                    "Error executing file: exit status 3"},
         .provisioned = true,
         .softphoneExit = "3"},
        {.name = "softphone missing",
         .output = {"Response received: Status: success, Message: ",
                    "Error executing file: start {folder}/Tolvane.exe: no such file or directory"},
         .provisioned = true,
         .softphoneStarts = false,
         .softphoneExit = "",
         .exitStatus = 1,
         .notice = "The Tolvane softphone could not be started: start {folder}/Tolvane.exe: no "
                   "such file or directory"},
        {.name = "no configuration",
         .output = {"Processor ID: " + processorID +
                        "Error loading config: no config file found in applet folder or user "
                        "profile path",
                    "No configuration loaded: nothing is sent to the provisioning server, and the "
                    "softphone starts with the settings it has",
                    started},
         .withConfig = false,
         .withServer = false,
         .absent = {"Generating provisioning request", "POST request"}},
    };
    // The served theme (the demo theme, made by Python's zipfile) as zipfile itself extracts it:
    // what a provisioned program folder holds under its theme folder, byte for byte.
    const Tree theme = extractedByZipfile(data / "theme" / "blue.zip");
    // Guards the comparison below: were this tree empty, it would equal the Tree{} expected of an
    // unprovisioned run, and the theme check would prove nothing.
    ASSERT_TRUE(theme.contains("theme.ini") && theme.contains("images/logo.png"));
    const std::string folder = programFolder.path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the databases back, since a case before this one may have provisioned them. The
        // configuration needs no such reset: run mode does not write the new versions to it, so
        // each case that has it starts from theme 1.0 and language 4 again.
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        // A record left by the case before would pass for this one's, and would fail the case in
        // which no softphone starts. Removing a file that is not there, as on the first pass, is
        // no error.
        fs::remove(programFolder / "softphone-record.txt");
        fs::remove_all(programFolder / "theme");
        if (!c.withConfig) {
            fs::rename(programFolder / "zel_tolvane.config", programFolder / "config.aside");
        }
        // With an empty answer the account is not written again, so the server has no such account
        // and the applet must report the 403.
        fs::remove_all(data / "accounts");
        if (!c.answer.empty()) {
            fs::create_directories(data / "accounts" / "pbx.example" / "1001");
            writeFile(data / "accounts" / "pbx.example" / "1001" / "password", password);
            writeFile(data / "accounts" / "pbx.example" / "1001" / "answer.json", c.answer);
        }
        // The missing softphone leaves the "3" of the case before in exit-code, which does no harm
        // as nothing runs to read it. The next case writes its own "0".
        if (c.softphoneExit.empty()) {
            fs::rename(softphone, programFolder / "softphone.aside");
        } else {
            writeFile(programFolder / "exit-code", c.softphoneExit);
        }

        ProcessOutcome outcome;
        {
            // Stays null when the case wants no server. The inner block destroys the server as
            // soon as the applet has ended, which frees the port: the next case may start its own
            // there, or need to find nobody listening.
            std::unique_ptr<server::ProvisioningServer> server;
            if (c.withServer) {
                server = startServer(data);
            }
            // With the debug log, so that it too is searched for the password.
            outcome = run({"run", "debug"});
        }

        EXPECT_EQ(outcome.exitStatus, c.exitStatus);
        std::string notice = c.notice;
        // Replaces one placeholder, the 8 being the length of "{folder}". A text with two of them
        // would keep the second.
        if (std::size_t at = notice.find("{folder}"); at != std::string::npos) {
            notice.replace(at, 8, folder);
        }
        // Compares the whole of standard error, so one unexpected line fails the case, as does any
        // output at all where no notice is expected.
        EXPECT_EQ(outcome.standardError, notice.empty() ? "" : notice + "\n");
        std::vector<std::string> expected;
        for (std::string line : c.output) {
            if (std::size_t at = line.find("{folder}"); at != std::string::npos) {
                line.replace(at, 8, folder);
            }
            expected.push_back(line);
        }
        // A line given only in its first part stands for any line that begins with it.
        std::vector<std::string> lines = splitLines(outcome.standardOutput);
        // Cuts each printed line down to the expected text it begins with, so that whole lines can
        // be compared afterwards. The search does not stop at the first match, so within one case
        // no expected line may be the beginning of another: the longer one would be cut to the
        // shorter and then be missed.
        for (std::string& line : lines) {
            for (const std::string& want : expected) {
                if (line.starts_with(want)) {
                    line = want;
                }
            }
        }
        EXPECT_TRUE(inOrder(lines, expected));
        for (const std::string& text : c.absent) {
            EXPECT_THAT(outcome.standardOutput, Not(HasSubstr(text)));
        }
        EXPECT_TRUE(holdsNoPassword(outcome.standardOutput, password, "standard output"));
        EXPECT_TRUE(holdsNoPassword(outcome.standardError, password, "standard error"));
        const fs::path log = workingDirectory / "zel-tolvane.log";
        EXPECT_TRUE(holdsNoPassword(readFile(log), password, "the debug log"));
        EXPECT_FALSE(fs::exists(programFolder / "zel-tolvane.log"));
        // The applet appends to an existing log, so without this the next case would also search
        // this one's lines.
        fs::remove(log);
        EXPECT_EQ(setting("AP_Username"), c.provisioned ? "1001" : "");
        EXPECT_EQ(setting("BrowserURL"), c.provisioned ? "https://intranet.example/" : "");
        // The theme lands in this folder whatever its archive is called, here blue.zip. Comparing
        // whole trees also catches files too many, not just missing ones.
        EXPECT_EQ(treeOf(programFolder / "theme" / "V-IzidaDuvevo"),
                  c.provisioned ? theme : Tree{});
        // "Bellen" is the term the database starts with and "Bel" the one from the served language
        // file.
        EXPECT_EQ(rowsOf(programFolder / "Language.sqlite",
                         "SELECT Dutch FROM Translate_Config WHERE Term = 'Call'"),
                  (Rows{{c.provisioned ? "Bel" : "Bellen"}}));
        if (c.softphoneStarts) {
            // The whole record must match. The applet was started elsewhere with two arguments,
            // yet the softphone must run in the program folder and receive none.
            EXPECT_EQ(readFile(programFolder / "softphone-record.txt"),
                      "cwd=" + folder +
                          "\nstdin=0\narguments=0\nenvironment=the applet's environment\n"
                          "finished\n");
        } else {
            EXPECT_FALSE(fs::exists(programFolder / "softphone-record.txt"));
        }

        // Undoes the renames only after the checks, so that the next case finds the configuration
        // and the softphone in place again.
        if (!c.withConfig) {
            fs::rename(programFolder / "config.aside", programFolder / "zel_tolvane.config");
        }
        if (c.softphoneExit.empty()) {
            fs::rename(programFolder / "softphone.aside", softphone);
        }
    }
}

// The applet returns only once the softphone has ended, not when it has started: this softphone
// closes its output and finishes half a second later.
TEST_F(RunMode, WaitsForTheSoftphoneToEnd) {
    // As the softphone closes its output early, an applet that merely waited for the end of that
    // output would return too soon, and the record would still lack its closing "finished".
    writeFile(programFolder / "linger-ms", "500");
    auto server = startServer(data);
    ProcessOutcome outcome = run({"run"});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_THAT(readFile(programFolder / "softphone-record.txt"), HasSubstr("finished\n"));
    EXPECT_TRUE(
        holdsNoPassword(outcome.standardOutput + outcome.standardError, password, "the output"));
}

// With debug on, the log lands in the working directory (not the program folder) and tells the
// run's steps in order, the password nowhere.
TEST_F(RunMode, DebugLogTellsTheStepsInOrder) {
    // A line from before the run, to show that the applet appends to the log: it must still come
    // first afterwards.
    writeFile(workingDirectory / "zel-tolvane.log", "[2024-01-01 00:00:00] an earlier run\n");
    auto server = startServer(data);
    ProcessOutcome outcome = run({"run", "debug"});
    EXPECT_EQ(outcome.exitStatus, 0);

    const fs::path log = workingDirectory / "zel-tolvane.log";
    std::vector<std::string> messages = logMessages(log);
    EXPECT_EQ(messages.front(), "an earlier run");
    // The list leaves out the earlier run's line, so it need not cover the whole log. What matters
    // is the order: settings, codecs, BLF, address book, theme and language are done before the
    // softphone is executed, so that it starts with the new data.
    EXPECT_TRUE(inOrder(messages, {"Debugging enabled",
                                   "Loaded config",
                                   "Running using 'run' parameter",
                                   "Starting provisioning cycle",
                                   "Formulated provisioning URL: " + address,
                                   "Generating provisioning request",
                                   "Requested provisioning from " + address,
                                   "Establishing connection to Tolvane database",
                                   "Connection succesful to Config.sqlite",
                                   "Updated Tolvane settings",
                                   "Updated Tolvane codec settings",
                                   "Updating Tolvane BLF fields",
                                   "Connection succesful to AddressBook.sqlite",
                                   "Clearing address book database",
                                   "Updated address book with Phone System data",
                                   "Current Theme Version: 1.0",
                                   "Different Theme Version received: 2.0",
                                   "Successfully extracted theme to: " +
                                       (programFolder / "theme/V-IzidaDuvevo").string(),
                                   "Current Language Version: 4",
                                   "Different Language Version received: 5",
                                   "Updating language: Dutch",
                                   "Provisioning completed",
                                   "Executing: " + (programFolder / "Tolvane.exe").string(),
                                   "File executed successfully."}));
    EXPECT_EQ(messages.back(), "File executed successfully.");
    EXPECT_TRUE(holdsNoPassword(readFile(log), password, "the debug log"));
    EXPECT_TRUE(
        holdsNoPassword(outcome.standardOutput + outcome.standardError, password, "the output"));
    EXPECT_FALSE(fs::exists(programFolder / "zel-tolvane.log"));
    // Run mode keeps the recorded versions in memory only.
    EXPECT_THAT(readFile(programFolder / "zel_tolvane.config"), HasSubstr("themeversion=1.0\n"));
}

}  // namespace
