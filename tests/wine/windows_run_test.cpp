// The Windows applet's run mode for real: zel-tolvane.exe, cross-built for a server on
// localhost, runs under Wine in a program folder beside the softphone's databases and a
// stand-in Tolvane.exe, against the reference server on loopback. This program runs natively
// and checks the folder from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "capture.h"
#include "e2e_server.h"
#include "exchange/http.h"
#include "process_runner.h"
#include "python.h"
#include "scratch.h"
#include "sealing/config.h"
#include "server.h"
#include "softphone.h"
#include "under_wine.h"

using namespace tolvane;
using namespace tolvane::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string password = "s3cret&\"pw";

const std::string answer = R"({
  "status": "success", "message": "provisioned",
  "theme": {"version": "2.0", "file": "blue.zip"},
  "language": {"version": "5", "file": "nl.json"},
  "codecs": {"1": "opus", "2": "G722"},
  "settings": {"BrowserURL": "https://intranet.example/", "Theme": "blue", "MaxLineButton": 6},
  "phonebook": {"10": {"Name": "Ann", "PhoneNumber": "1002"},
                "11": {"Name": "Bob", "PhoneNumber": "1003"}},
  "blf": {"monitor": {"1": {"Label": "Ann", "Ext": "1002", "monitor": 1}}}
})";

std::vector<std::string> logMessages(const fs::path& log) {
    std::vector<std::string> messages;
    std::string content = readFile(log);
    std::regex entry(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ([^\r\n]*)\r?\n)");
    for (std::sregex_iterator it(content.begin(), content.end(), entry), end; it != end; ++it) {
        messages.push_back((*it)[1]);
    }
    return messages;
}

::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        auto found = std::find_if(at, lines.end(), [&](const std::string& candidate) {
            return candidate.find(line) != std::string::npos;
        });
        if (found == lines.end()) {
            return ::testing::AssertionFailure()
                   << "missing or out of order: \"" << line << "\" in\n"
                   << ::testing::PrintToString(lines);
        }
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

class WindowsRunMode : public ::testing::Test {
protected:
    ScratchFolder programFolder;
    ScratchFolder workingDirectory;
    ScratchFolder serverFolder;
    fs::path data = serverFolder / "data";

    void SetUp() override {
        ASSERT_FALSE(wineProcessorID().empty()) << "Wine did not start";
        fs::copy_file(TOLVANE_WINDOWS_APPLET, programFolder / "zel-tolvane.exe");
        fs::copy_file(TOLVANE_WINDOWS_SOFTPHONE, programFolder / "Tolvane.exe");
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        writeFile(programFolder / "zel_tolvane.config",
                  sealedByLinux(Config{.Domain = "pbx.example",
                                       .SipUsername = "1001",
                                       .SipPassword = password,
                                       .ThemeVersion = "1.0",
                                       .LanguageVersion = "4"}));
        serveSampleAccount(data, password, answer);
    }

    static std::string address() {
        return "https://localhost:" + std::to_string(TOLVANE_E2E_PORT) + "/tolvane";
    }

    ProcessOutcome run() {
        return underWine({(programFolder / "zel-tolvane.exe").string(), "run", "debug"},
                         workingDirectory.path(),
                         {{"TOLVANE_E2E_MARK", "the applet's environment"}});
    }

    // The served theme as Python's zipfile extracts it, and the served translation table written
    // into a fresh Language.sqlite: what a provisioned program folder holds, byte for byte and row
    // for row.
    void expectProvisioned() {
        Tree theme = {{"V-IzidaDuvevo/", ""}};
        for (const auto& [name, content] : extractedByZipfile(data / "theme" / "blue.zip")) {
            theme["V-IzidaDuvevo/" + name] = content;
        }
        EXPECT_TRUE(theme.contains("V-IzidaDuvevo/theme.ini"));
        EXPECT_EQ(treeOf(programFolder / "theme"), theme);
        EXPECT_EQ(translationTable(programFolder.path()),
                  translationTableWith(translationsOf(data / "language" / "nl.json")));
    }

    // Nothing of the answer was written: no theme, the fixture's own translations.
    void expectNotProvisioned() {
        EXPECT_EQ(treeOf(programFolder / "theme"), Tree{});
        EXPECT_EQ(translationTable(programFolder.path()), translationTableWith({}));
    }

    std::string setting(const std::string& name) {
        Rows rows = rowsOf(programFolder / "Config.sqlite",
                           "SELECT Val FROM Settings WHERE Name = '" + name + "'");
        return rows.empty() ? "" : rows.front().front();
    }

    // The stand-in softphone ran to its end, started with the program folder (as Windows names
    // it) as its working folder, nothing on its standard input and no arguments, in the
    // applet's environment.
    void expectSoftphoneRan(const ProcessOutcome& outcome) {
        const std::string folder = windowsPath(programFolder.path());
        EXPECT_EQ(readFile(programFolder / "softphone-record.txt"),
                  "cwd=" + folder +
                      "\nstdin=0\narguments=0\nenvironment=the applet's environment\nfinished\n");
        EXPECT_THAT(linesOf(outcome.standardOutput),
                    ::testing::Contains("Tolvane softphone started in " + folder));
        EXPECT_THAT(outcome.standardOutput, Not(HasSubstr("Error executing file")));
    }
};

// The whole cycle: a configuration sealed on Linux opens, the answer lands in all three
// databases, the theme is extracted, and the softphone is started and waited for.
TEST_F(WindowsRunMode, ProvisionsFromTheServerAndStartsTheSoftphone) {
    ProcessOutcome outcome;
    {
        auto server = startServer(data);
        outcome = run();
    }
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardOutput << outcome.standardError;
    const std::string address = WindowsRunMode::address();
    EXPECT_TRUE(
        inOrder(linesOf(outcome.standardOutput),
                {"Processor ID: " + wineProcessorID(),
                 "Loaded Config: &{Domain:pbx.example SipUsername:1001",
                 "Generating provisioning request", "Requested provisioning from " + address,
                 "Response received: Status: success, Message: provisioned",
                 "Tolvane softphone started in"}));
    EXPECT_THAT(outcome.standardOutput, Not(HasSubstr(password)));
    EXPECT_TRUE(inOrder(logMessages(workingDirectory / "zel-tolvane.log"),
                        {"Debugging enabled", "Loaded config", "Running using 'run' parameter",
                         "Starting provisioning cycle", "Provisioning completed",
                         "Executing: ", "File executed successfully."}));

    EXPECT_EQ(setting("BrowserURL"), "https://intranet.example/");
    EXPECT_EQ(rowsOf(programFolder / "AddressBook.sqlite",
                     "SELECT count(*) FROM Contact WHERE Name IN ('Ann', 'Bob')"),
              (Rows{{"2"}}));
    expectProvisioned();
    expectSoftphoneRan(outcome);
}

// A server whose certificate the applet's CA bundle does not vouch for is refused, and the
// softphone starts all the same; so it does when no server answers at all.
TEST_F(WindowsRunMode, RefusesAnotherCertificateAndStartsTheSoftphoneWithoutAServer) {
    struct Case {
        std::string name;
        bool withServer;
        std::string error;
    };
    const Case cases[] = {
        {"certificate from another CA", true,
         "Error in POST request: failed to send POST request: Post \"" + address() +
             "\": schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT"},
        {"server unreachable", false,
         "Error in POST request: failed to send POST request: Post \"" + address() +
             "\": Failed to connect to localhost port " + std::to_string(TOLVANE_E2E_PORT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(createSoftphoneFolder(programFolder.path()));
        fs::remove(programFolder / "softphone-record.txt");
        ProcessOutcome outcome;
        {
            std::unique_ptr<server::ProvisioningServer> server;
            if (c.withServer) {
                server = onTheAppletsPort<server::ProvisioningServer>(
                    [&]() -> std::unique_ptr<server::ProvisioningServer> {
                        server::ServerOptions options;
                        options.DataFolder = data;
                        options.CertFile = TOLVANE_OTHER_CERT;
                        options.KeyFile = TOLVANE_OTHER_KEY;
                        options.Port = TOLVANE_E2E_PORT;
                        options.RecordRequests = true;
                        auto started = server::ProvisioningServer::start(options);
                        return started ? std::move(*started) : nullptr;
                    });
            }
            outcome = run();
            if (server) {
                EXPECT_TRUE(server->requests().empty()) << "the request went out";
            }
        }
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_THAT(outcome.standardOutput, HasSubstr(c.error));
        EXPECT_THAT(outcome.standardOutput, Not(HasSubstr("Response received")));
        EXPECT_NE(setting("BrowserURL"), "https://intranet.example/");
        expectNotProvisioned();
        expectSoftphoneRan(outcome);
    }
}

// The other direction: a file that the Windows build seals (its saveConfig, CNG under Wine's
// processor string) opens in this Linux build with the same base key and processor string.
TEST_F(WindowsRunMode, ConfigurationSealedOnWindowsOpensOnLinux) {
    sealedByLinux(Config{});  // this process's key: Wine's processor string
    ScratchFolder probeFolder;
    fs::copy_file(TOLVANE_WINDOWS_SEAL_PROBE, probeFolder / "seal-probe.exe");
    // The probe, a test program, keeps the compiler's runtime as DLLs: they go beside it.
    std::stringstream dlls(TOLVANE_WINDOWS_RUNTIME_DLLS);
    for (std::string dll; std::getline(dlls, dll, '|');) {
        fs::copy_file(dll, probeFolder.path() / fs::path(dll).filename());
    }
    ProcessOutcome sealed =
        underWine({(probeFolder / "seal-probe.exe").string(), "pbx.example", "1001", password},
                  workingDirectory.path());
    ASSERT_EQ(sealed.exitStatus, 0) << sealed.standardOutput << sealed.standardError;
    EXPECT_THAT(readFile(probeFolder / "zel_tolvane.config"), Not(HasSubstr(password)));

    Result<Config> opened = loadConfigFromPath(probeFolder / "zel_tolvane.config");
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->Domain, "pbx.example");
    EXPECT_EQ(opened->SipUsername, "1001");
    EXPECT_EQ(opened->SipPassword, password);
    EXPECT_EQ(opened->ThemeVersion, "3.1");
    EXPECT_EQ(opened->LanguageVersion, "7");
}

}  // namespace

int main(int argc, char** argv) {
    if (Status http = initHttp(); !http) {
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
