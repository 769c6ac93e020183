// The applet's binary, started for real in a program folder of its own: the debug switch, the
// configuration load and the choice of run mode.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>

#include <filesystem>
#include <regex>
#include <vector>

#include "output.h"
#include "process_runner.h"
#include "proxy_environment.h"
#include "scratch.h"
#include "sealing.h"
#include "secrets.h"

using namespace tolvane::test;
namespace fs = std::filesystem;

namespace {

const std::string processorID = "AMD64 Family 25 Model 33 Stepping 2, AuthenticAMD";

class Startup : public ::testing::Test {
protected:
    // The applet started here inherits the environment; its requests stay on loopback.
    ProxyVariablesCleared proxies;
    ScratchFolder programFolder;
    ScratchFolder home;
    ScratchFolder workingDirectory;
    fs::path applet = installApplet(programFolder.path());
    fs::path log = workingDirectory / "zel-tolvane.log";

    ProcessOutcome start(const std::vector<std::string>& arguments) {
        return runProcess(
            applet, arguments, workingDirectory.path(),
            {{"PROCESSOR_IDENTIFIER", processorID}, {"USERPROFILE", home.path().string()}});
    }
};

}  // namespace

TEST_F(Startup, WithoutConfigurationOrArguments) {
    // The window branch: with no "assets" folder in the working directory it stops for want of
    // its icon, with status 2, before any window shows.
    ProcessOutcome outcome = start({});
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.standardOutput,
              "Processor ID: " + processorID +
                  "Error loading config: no config file found in applet folder or user profile "
                  "path\n");
    EXPECT_NE(outcome.standardError.find("assets/zel-app-icon-256.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(programFolder / "zel-tolvane.log"));
}

TEST_F(Startup, OnlyTheWindowLoadsTheToolkit) {
    // Run mode starts before every start of the softphone: loading Qt would cost it more than
    // all of its own work. The dynamic loader says which libraries it loads (glibc's LD_DEBUG).
    struct Case {
        std::vector<std::string> arguments;
        bool loadsQt;
    };
    const Case cases[] = {{{"run"}, false}, {{"unknown"}, false}, {{}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no argument" : c.arguments.front());
        ProcessOutcome outcome = runProcess(applet, c.arguments, workingDirectory.path(),
                                            {{"PROCESSOR_IDENTIFIER", processorID},
                                             {"USERPROFILE", home.path().string()},
                                             {"LD_DEBUG", "libs"}});
        EXPECT_NE(outcome.standardError.find("libsqlite3"), std::string::npos);
        EXPECT_EQ(outcome.standardError.find("libQt6Widgets") != std::string::npos, c.loadsQt);
    }
}

TEST_F(Startup, DispatchesOnTheFirstArgumentOnly) {
    struct Case {
        std::vector<std::string> arguments;
        std::string lastLine;
        std::vector<std::string> log;  // empty: no log file
        int exitStatus = 0;
    };
    const std::string loadError = "Error loading config";
    // Without a configuration the run mode sends nothing (this build's provisioning host is a
    // placeholder) and goes straight to the softphone, which is missing here: status 1.
    const std::string softphone = (programFolder / "Tolvane.exe").string();
    const std::string noSoftphone =
        "Error executing file: start " + softphone + ": no such file or directory";
    const std::string noConfiguration =
        "No configuration loaded: nothing is sent to the provisioning server, and the softphone "
        "starts with the settings it has";
    const Case cases[] = {
        {{"run"}, noSoftphone, {}, 1},
        {{"run", "debug"},
         noSoftphone,
         {"Debugging enabled", loadError, "Running using 'run' parameter", noConfiguration,
          "Executing: " + softphone, "Error executing file"},
         1},
        {{"debug"},
         "Unknown argument: debug",
         {"Debugging enabled", loadError, "Running using unknown 'debug' parameter"}},
        {{"debug", "run"},
         "Unknown argument: debug",
         {"Debugging enabled", loadError, "Running using unknown 'debug' parameter"}},
        {{"x", "debug", "debug"},
         "Unknown argument: x",
         {"Debugging enabled", "Debugging enabled", loadError,
          "Running using unknown 'x' parameter"}},
        {{"RUN"}, "Unknown argument: RUN", {}},
        {{"--debug"}, "Unknown argument: --debug", {}},
        {{""}, "Unknown argument: ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
        std::error_code ignored;
        fs::remove(log, ignored);
        ProcessOutcome outcome = start(c.arguments);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus);
        EXPECT_TRUE(outcome.standardOutput.ends_with("\n" + c.lastLine + "\n"))
            << outcome.standardOutput;
        if (c.log.empty()) {
            EXPECT_FALSE(fs::exists(log));
        } else {
            EXPECT_EQ(logMessages(log), c.log);
        }
    }
}

TEST_F(Startup, ShowsTheLoadedConfigurationButNeverThePassword) {
    const std::string password = escapingPassword;
    std::string sealed = sealWithOpenSSL(
        "domain=pbx.example\nuser=1001\npassword=" + password + "\nthemeversion=2.0\n",
        fileKeyHex(processorID), home.path());
    writeFile(programFolder / "zel_tolvane.config", sealed);

    ProcessOutcome outcome = start({"debug"});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.standardOutput,
              "Processor ID: " + processorID +
                  "Loading config from applet folder...\n"
                  "Loaded Config: &{Domain:pbx.example SipUsername:1001 Folder: "
                  "ThemeVersion:2.0 LanguageVersion:}\n"
                  "Unknown argument: debug\n");
    EXPECT_EQ(logMessages(log),
              (std::vector<std::string>{"Debugging enabled", "Loaded config",
                                        "Running using unknown 'debug' parameter"}));
    EXPECT_TRUE(holdsNoPassword(readFile(log), password, "the debug log"));
    EXPECT_EQ(readFile(programFolder / "zel_tolvane.config"), sealed);
}

TEST_F(Startup, MovesTheOlderFileAndReportsBadFiles) {
    writeFile(home / ".zel_tolvane_config",
              "domain=pbx.example\nuser=1001\npassword=" + escapingPassword + "\n");
    ProcessOutcome moved = start({"x", "debug"});
    EXPECT_TRUE(holdsNoPassword(moved.standardOutput + moved.standardError + readFile(log),
                                escapingPassword, "the output or the debug log"));
    EXPECT_NE(moved.standardOutput.find("Deleting config from user profile path...\nLoaded Config: "
                                        "&{Domain:pbx.example SipUsername:1001 Folder: "
                                        "ThemeVersion: LanguageVersion:}\n"),
              std::string::npos)
        << moved.standardOutput;
    EXPECT_FALSE(fs::exists(home / ".zel_tolvane_config"));
    EXPECT_TRUE(readFile(programFolder / "zel_tolvane.config").starts_with("ZELTVC"));

    // Another machine's processor string: the file stays and the error is printed.
    std::string sealed = readFile(programFolder / "zel_tolvane.config");
    ProcessOutcome elsewhere = runProcess(
        applet, {"x"}, workingDirectory.path(),
        {{"PROCESSOR_IDENTIFIER", "another machine"}, {"USERPROFILE", home.path().string()}});
    EXPECT_EQ(elsewhere.exitStatus, 0);
    EXPECT_TRUE(holdsNoPassword(elsewhere.standardOutput + elsewhere.standardError,
                                escapingPassword, "the output"));
    EXPECT_TRUE(std::regex_search(elsewhere.standardOutput,
                                  std::regex("\nError loading config: (invalid config line|unknown "
                                             "config key): ")))
        << elsewhere.standardOutput;
    EXPECT_EQ(readFile(programFolder / "zel_tolvane.config"), sealed);
}

// What runs cut short left a day ago (a kill, a power cut, a window closed during an Apply) is
// gone after the next start, window or run mode; what may belong to a run under way (an hour old
// at most), and everything not named exactly as the applet names its own, stays.
TEST_F(Startup, SweepsWhatCutShortRunsLeftAndNothingElse) {
    const fs::path theme = programFolder / "theme" / "V-IzidaDuvevo";
    ScratchFolder temporary;
    const std::vector<fs::path> stale = {
        programFolder / "zel_tolvane.config.123.tmp",
        theme / "logo.svg.42.tmp",
        theme / "img" / "deep" / "badge.png.4294967295.tmp",
        temporary / "theme-123.zip",
    };
    const std::vector<fs::path> fresh = {
        programFolder / "zel_tolvane.config.77.tmp",
        theme / "theme.ini.8.tmp",
        temporary / "theme-5.zip",
    };
    const std::vector<fs::path> notOurs = {
        programFolder / "Config.sqlite.1.tmp",  // beside the sealed file only its own
        theme / "logo.svg",
        theme / "notes.tmp",
        theme / "logo.svg.12a.tmp",
        temporary / "theme-x.zip",
        temporary / "theme-99999999999.zip",
        temporary / "other-1.zip",
    };
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"debug"}, std::vector<std::string>{"run", "debug"}}) {
        SCOPED_TRACE(arguments.front());
        const auto dayAgo = ::time(nullptr) - 24 * 60 * 60;
        for (const auto* group : {&stale, &fresh, &notOurs}) {
            for (const fs::path& file : *group) {
                fs::create_directories(file.parent_path());
                writeFile(file, "left behind");
                if (group != &fresh) {
                    const ::utimbuf aged{dayAgo, dayAgo};
                    ASSERT_EQ(::utime(file.c_str(), &aged), 0);
                }
            }
        }
        fs::create_directory(programFolder / "zel_tolvane.config.5.tmp");  // a folder: not ours
        ::utimbuf aged{dayAgo, dayAgo};
        ::utime((programFolder / "zel_tolvane.config.5.tmp").c_str(), &aged);

        ProcessOutcome outcome = runProcess(applet, arguments, workingDirectory.path(),
                                            {{"PROCESSOR_IDENTIFIER", processorID},
                                             {"USERPROFILE", home.path().string()},
                                             {"TMPDIR", temporary.path().string()}});

        for (const fs::path& file : stale) {
            EXPECT_FALSE(fs::exists(file)) << file;
            EXPECT_NE(readFile(log).find("Removed a stale temporary file: " + file.string()),
                      std::string::npos);
        }
        for (const auto* group : {&fresh, &notOurs}) {
            for (const fs::path& file : *group) {
                EXPECT_EQ(readFile(file), "left behind") << file;
            }
        }
        EXPECT_TRUE(fs::is_directory(programFolder / "zel_tolvane.config.5.tmp"));
    }
}
