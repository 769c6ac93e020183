// The Windows package as administrators receive it (scripts/package-windows, built by
// scripts/test --windows for the end-to-end server and signed with a throwaway CA): the exe's
// import table, version information and icon read back from the files; the zip unpacked; the
// setup and the MSI installed silently into a softphone folder under Wine, checked for their
// Add/Remove Programs entries and shortcuts, run, and removed again; and the signatures. This
// program runs natively and checks everything from outside. The installations run in a Wine
// prefix of their own, made afresh for each run, so that no earlier entry stands in for one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "capture.h"
#include "e2e_server.h"
#include "exchange/http.h"
#include "process_runner.h"
#include "python.h"
#include "release_files.h"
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

const std::string version = "1.3.0";
const std::string release = "zel-tolvane-" + version + "-windows-x64";
const std::string password = "s3cret&\"pw";
const fs::path packages = TOLVANE_WINDOWS_PACKAGE_DIR;
const fs::path prefix = TOLVANE_WINE_PREFIX;
// Wine's own programs by their path: a bare name goes through start.exe and the shell.
const std::string msiexec = "C:\\windows\\system32\\msiexec.exe";
const std::string uninstallKey =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zel-tolvane)";

const std::string answer = R"({
  "status": "success", "message": "provisioned",
  "theme": {"version": "2.0", "file": "blue.zip"},
  "language": {"version": "5", "file": "nl.json"},
  "settings": {"BrowserURL": "https://intranet.example/"},
  "phonebook": {"10": {"Name": "Ann", "PhoneNumber": "1002"}}
})";

// What the package puts into the softphone's folder: the exe and its pictures, nothing else.
const std::vector<std::string> packaged = {"zel-tolvane.exe", "assets/header.png",
                                           "assets/zel-app-icon-256.png"};
// What the softphone's folder holds of its own, and the applet's sealed file.
const std::vector<std::string> softphoneFiles = {
    "Tolvane.exe", "Config.sqlite", "AddressBook.sqlite", "Language.sqlite", "zel_tolvane.config"};

// This machine's path of a Windows path on the prefix's drive C:.
fs::path onDriveC(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_TRUE(path.starts_with("C:/")) << path;
    return prefix / "drive_c" / path.substr(3);
}

// A folder variable as Wine's programs see it (%APPDATA%, %ProgramData%).
std::string wineVariable(const std::string& name) {
    ScratchFolder scratch;
    ProcessOutcome outcome =
        underWine({"C:\\windows\\system32\\cmd.exe", "/c", "echo %" + name + "%"}, scratch.path());
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    return trimmed(outcome.standardOutput);
}

// The values of a registry key as `reg query` lists them; empty when the key does not exist.
std::map<std::string, std::string> registryValues(const std::string& key) {
    ScratchFolder scratch;
    ProcessOutcome outcome =
        underWine({"C:\\windows\\system32\\reg.exe", "query", key}, scratch.path());
    std::map<std::string, std::string> values;
    if (outcome.exitStatus != 0) {
        return values;
    }
    std::regex line(R"(^\s+(.+?)\s+(REG_\w+)\s+(.*?)\r?$)");
    std::istringstream in(outcome.standardOutput);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            values[match[1]] = match[3];
        }
    }
    return values;
}

// A softphone folder with a sealed account, and the reference server's data for it.
class WindowsPackage : public ::testing::Test {
protected:
    ScratchFolder programFolder;
    ScratchFolder workingDirectory;
    ScratchFolder serverFolder;
    fs::path data = serverFolder / "data";

    // The release's zip unpacked into `folder`, as an administrator unpacks it.
    ProcessOutcome unzipRelease(const fs::path& folder) const {
        return runProcess("/usr/bin/unzip",
                          {"-q", (packages / (release + ".zip")).string(), "-d", folder.string()},
                          folder);
    }

    void SetUp() override {
        if (packages.empty()) {
            GTEST_SKIP() << "no package given (TOLVANE_WINDOWS_PACKAGE_DIR): scripts/test "
                            "--windows makes one";
        }
        ASSERT_FALSE(wineProcessorID().empty()) << "Wine did not start";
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

    std::string setting(const std::string& name) {
        Rows rows = rowsOf(programFolder / "Config.sqlite",
                           "SELECT Val FROM Settings WHERE Name = '" + name + "'");
        return rows.empty() ? "" : rows.front().front();
    }

    // The served theme as Python's zipfile extracts it and the served translations: what a
    // provisioned folder holds.
    void expectProvisioned() {
        Tree theme = {{"V-IzidaDuvevo/", ""}};
        for (const auto& [name, content] : extractedByZipfile(data / "theme" / "blue.zip")) {
            theme["V-IzidaDuvevo/" + name] = content;
        }
        EXPECT_EQ(treeOf(programFolder / "theme"), theme);
        EXPECT_EQ(translationTable(programFolder.path()),
                  translationTableWith(translationsOf(data / "language" / "nl.json")));
        EXPECT_EQ(setting("BrowserURL"), "https://intranet.example/");
    }

    // The stand-in softphone ran to its end, started in the program folder.
    void expectSoftphoneRan() {
        EXPECT_THAT(readFile(programFolder / "softphone-record.txt"),
                    ::testing::StartsWith("cwd=" + windowsPath(programFolder.path()) + "\n"));
    }

    // The applet that the package put into the folder, run there as the softphone's shortcut
    // would, with the server up.
    void expectRunModeWorks() {
        ProcessOutcome outcome;
        {
            auto server = startServer(data);
            outcome = underWine({(programFolder / "zel-tolvane.exe").string(), "run", "debug"},
                                workingDirectory.path());
        }
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardOutput << outcome.standardError;
        EXPECT_THAT(outcome.standardOutput,
                    HasSubstr("Response received: Status: success, Message: provisioned"));
        EXPECT_THAT(outcome.standardOutput,
                    HasSubstr("Tolvane softphone started in " + windowsPath(programFolder.path())));
        expectProvisioned();
        expectSoftphoneRan();
    }

    void expectPackagedFiles(bool present) {
        for (const std::string& file : packaged) {
            EXPECT_EQ(fs::is_regular_file(programFolder / file), present) << file;
        }
    }

    void expectSoftphoneFilesStay() {
        for (const std::string& file : softphoneFiles) {
            EXPECT_TRUE(fs::is_regular_file(programFolder / file)) << file;
        }
        expectProvisioned();
    }

    // The files below the program folder that are not the softphone's.
    std::set<std::string> appletFiles() {
        std::set<std::string> files;
        for (const auto& [name, content] : fileContents(programFolder.path())) {
            if (std::find(softphoneFiles.begin(), softphoneFiles.end(), name) ==
                    softphoneFiles.end() &&
                !name.starts_with("theme/") && name != "softphone-record.txt") {
                files.insert(name);
            }
        }
        return files;
    }

    ProcessOutcome setup(std::vector<std::string> switches) {
        std::vector<std::string> command = {(packages / (release + "-setup.exe")).string(), "/S"};
        command.insert(command.end(), switches.begin(), switches.end());
        command.push_back("/D=" + windowsPath(programFolder.path()));
        return underWine(command, workingDirectory.path());
    }
};

fs::path startMenu(const std::string& folderVariable) {
    return onDriveC(wineVariable(folderVariable)) / "Microsoft/Windows/Start Menu/Programs";
}

// Whether a shortcut of that name is in the Start menu, the user's or the common one: Wine's
// Windows Installer puts a per-machine package's shortcuts into the user's, Windows into the
// common one.
bool inAStartMenu(const std::string& name) {
    return fs::is_regular_file(startMenu("APPDATA") / name) ||
           fs::is_regular_file(startMenu("ProgramData") / name);
}

// ---- The files themselves ----

// The exe ships alone: its import table names Windows' own DLLs and no compiler runtime.
TEST_F(WindowsPackage, ExeImportsNoCompilerRuntime) {
    ScratchFolder unpacked;
    ASSERT_EQ(unzipRelease(unpacked.path()).exitStatus, 0);
    auto imports = importsOf(unpacked / "zel-tolvane.exe");
    ASSERT_TRUE(imports.contains("kernel32.dll")) << "the import table was not read";
    EXPECT_FALSE(imports["kernel32.dll"].empty()) << "the import table's functions were not read";
    const std::regex runtime(
        R"((lib(stdc\+\+|gcc|winpthread|ssp|gomp|atomic|quadmath).*|msvcp.*|vcruntime.*|concrt.*)\.dll)");
    for (const auto& [dll, functions] : imports) {
        EXPECT_FALSE(std::regex_match(dll, runtime)) << "imports the compiler runtime " << dll;
    }
}

// Windows looks for any other DLL (and for the DLLs that one loads) in the program's own folder
// first, and users can write to that folder: the exe imports only KnownDLLs, which Windows always
// takes from System32, and delays every other system DLL to a load from System32 alone.
TEST_F(WindowsPackage, ExeImportsOnlyKnownDlls) {
    ScratchFolder unpacked;
    ASSERT_EQ(unzipRelease(unpacked.path()).exitStatus, 0);
    auto imports = importsOf(unpacked / "zel-tolvane.exe");
    ASSERT_TRUE(imports.contains("kernel32.dll")) << "the import table was not read";
    // The KnownDLLs of every Windows from 8 to 11 (Session Manager's KnownDLLs key), and ntdll.
    const std::set<std::string> knownDlls = {
        "advapi32.dll", "combase.dll",  "comdlg32.dll", "gdi32.dll",    "imagehlp.dll",
        "imm32.dll",    "kernel32.dll", "msctf.dll",    "msvcrt.dll",   "normaliz.dll",
        "nsi.dll",      "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "psapi.dll",
        "rpcrt4.dll",   "sechost.dll",  "setupapi.dll", "shell32.dll",  "shlwapi.dll",
        "user32.dll",   "wldap32.dll",  "ws2_32.dll"};
    for (const auto& [dll, functions] : imports) {
        EXPECT_TRUE(knownDlls.contains(dll))
            << "imports " << dll << ", which Windows looks for in the program folder first";
    }
}

// The functions that Windows 10 version 1607 or later introduced: a program importing one is
// refused by the loader of every older Windows, run mode included; delayed, the first call would
// end the program.
TEST_F(WindowsPackage, ExeImportsNothingNewerThanWindows10Version1511) {
    std::set<std::string> imported = importSectionNamesOf(TOLVANE_WINDOWS_APPLET);
    ASSERT_TRUE(imported.contains("CreateWindowExW") && imported.contains("user32.dll"))
        << "the import section was not read";
    const std::set<std::string> newer = {
        // user32, Windows 10 1607
        "GetDpiForWindow", "GetDpiForSystem", "AdjustWindowRectExForDpi", "GetSystemMetricsForDpi",
        "SystemParametersInfoForDpi", "EnableNonClientDpiScaling", "SetThreadDpiAwarenessContext",
        "GetThreadDpiAwarenessContext", "GetWindowDpiAwarenessContext",
        "GetAwarenessFromDpiAwarenessContext", "AreDpiAwarenessContextsEqual",
        "IsValidDpiAwarenessContext",
        // kernel32, Windows 10 1607
        "SetThreadDescription", "GetThreadDescription",
        // user32, Windows 10 1703 and 1803
        "SetProcessDpiAwarenessContext", "GetDpiFromDpiAwarenessContext", "GetSystemDpiForProcess",
        "SetThreadDpiHostingBehavior", "GetThreadDpiHostingBehavior",
        "GetWindowDpiHostingBehavior"};
    for (const std::string& name : imported) {
        EXPECT_FALSE(newer.contains(name)) << name;
    }
}

// Every program a customer receives says what it is; the exe and the setup show the applet's
// icon in every size Windows asks for.
TEST_F(WindowsPackage, ProgramsCarryVersionInformationAndIcon) {
    ScratchFolder unpacked;
    ASSERT_EQ(unzipRelease(unpacked.path()).exitStatus, 0);
    struct Case {
        fs::path file;
        std::string originalFilename;
    };
    const Case cases[] = {
        {unpacked / "zel-tolvane.exe", "zel-tolvane.exe"},
        {packages / (release + "-setup.exe"), release + "-setup.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        VersionInfo info = versionInfoOf(c.file);
        EXPECT_EQ(info.fixedFileVersion, version + ".0");
        EXPECT_EQ(info.fixedProductVersion, version + ".0");
        EXPECT_EQ(info.strings["FileVersion"], version + ".0");
        EXPECT_EQ(info.strings["ProductVersion"], version + ".0");
        EXPECT_EQ(info.strings["CompanyName"], "Quorvan");
        EXPECT_EQ(info.strings["OriginalFilename"], c.originalFilename);
        EXPECT_THAT(info.strings["ProductName"], HasSubstr("Tolvane Provisioning"));
        EXPECT_THAT(info.strings["FileDescription"], HasSubstr("Tolvane Provisioning"));
        EXPECT_THAT(info.strings["LegalCopyright"], HasSubstr("Quorvan"));
        EXPECT_EQ(iconSizesOf(c.file), appletIconSizes);
    }

    // The MSI: its product's version and maker, and the icon of its Add/Remove Programs entry.
    ProcessOutcome properties =
        runProcess(TOLVANE_MSIINFO,
                   {"export", (packages / (release + ".msi")).string(), "Property"}, packages);
    ASSERT_EQ(properties.exitStatus, 0) << properties.standardError;
    EXPECT_THAT(linesOf(properties.standardOutput),
                ::testing::IsSupersetOf(std::vector<std::string>{
                    "ProductVersion\t" + version, "Manufacturer\tQuorvan",
                    "ProductName\tTolvane Provisioning", "ARPPRODUCTICON\tzeltolvane.ico",
                    "UpgradeCode\t{491f658f-c63d-4a83-a42d-a9b5de1ebc26}"}));
}

// SHA256SUMS names every other file of the release, and each sum is right.
TEST_F(WindowsPackage, ChecksumsCoverTheRelease) {
    std::set<std::string> listed;
    for (const std::string& line : linesOf(readFile(packages / "SHA256SUMS"))) {
        if (!line.empty()) {
            listed.insert(line.substr(line.find("  ") + 2));
        }
    }
    std::set<std::string> released;
    for (const auto& entry : fs::directory_iterator(packages)) {
        if (entry.path().filename() != "SHA256SUMS") {
            released.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(listed, released);
    EXPECT_EQ(listed, (std::set<std::string>{"ADMIN.txt", release + ".zip", release + "-setup.exe",
                                             release + ".msi"}));
    ProcessOutcome checked = runProcess("/usr/bin/sha256sum", {"-c", "SHA256SUMS"}, packages);
    EXPECT_EQ(checked.exitStatus, 0) << checked.standardOutput << checked.standardError;
}

// ---- Installed ----

// Unpacked into the softphone's folder, the zip provisions it and starts the softphone.
TEST_F(WindowsPackage, ZipUnpackedIntoTheSoftphoneFolderRuns) {
    ProcessOutcome unpacked = unzipRelease(programFolder.path());
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.standardError;
    EXPECT_EQ(appletFiles(), std::set<std::string>(packaged.begin(), packaged.end()));
    expectRunModeWorks();
}

// The setup, silent and per user into a folder given with /D=: the files that run, an entry in
// Add/Remove Programs and both shortcuts; the entry's QuietUninstallString then removes exactly
// those, and the softphone's own files and what the applet made stay.
TEST_F(WindowsPackage, SetupRegistersAndQuietUninstallLeavesTheSoftphone) {
    ProcessOutcome installed = setup({"/RUNSHORTCUT"});
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
    std::set<std::string> expected(packaged.begin(), packaged.end());
    expected.insert("zel-tolvane-uninstall.exe");
    EXPECT_EQ(appletFiles(), expected);

    const std::string folder = windowsPath(programFolder.path());
    auto entry = registryValues(uninstallKey);
    EXPECT_EQ(entry["DisplayName"], "Tolvane Provisioning");
    EXPECT_EQ(entry["DisplayVersion"], version);
    EXPECT_EQ(entry["Publisher"], "Quorvan");
    EXPECT_EQ(entry["DisplayIcon"], folder + "\\zel-tolvane.exe,0");
    EXPECT_EQ(entry["InstallLocation"], folder);
    EXPECT_EQ(entry["UninstallString"], "\"" + folder + "\\zel-tolvane-uninstall.exe\"");
    EXPECT_EQ(entry["QuietUninstallString"], "\"" + folder + "\\zel-tolvane-uninstall.exe\" /S");
    EXPECT_EQ(entry["NoModify"], "0x1");
    EXPECT_EQ(entry["NoRepair"], "0x1");
    EXPECT_THAT(entry["EstimatedSize"], ::testing::MatchesRegex("0x[0-9a-f]+"));
    EXPECT_GE(std::stoul(entry["EstimatedSize"], nullptr, 16) * 1024,
              fs::file_size(programFolder / "zel-tolvane.exe"));
    // Per user: nothing for the whole machine.
    EXPECT_TRUE(
        registryValues(R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\zel-tolvane)")
            .empty());

    const fs::path menu = startMenu("APPDATA");
    EXPECT_TRUE(fs::is_regular_file(menu / "Tolvane Provisioning.lnk"));
    ASSERT_TRUE(fs::is_regular_file(menu / "Tolvane.lnk"));
    // The uninstaller that was packed into the setup says what it is too.
    EXPECT_EQ(versionInfoOf(programFolder / "zel-tolvane-uninstall.exe").strings["FileVersion"],
              version + ".0");

    // "Tolvane" starts the softphone provisioned: the applet in run mode, in its folder.
    {
        auto server = startServer(data);
        ProcessOutcome started = underWine(
            {"C:\\windows\\system32\\start.exe", "/wait", "/unix", (menu / "Tolvane.lnk").string()},
            workingDirectory.path());
        EXPECT_EQ(started.exitStatus, 0) << started.standardOutput << started.standardError;
    }
    expectProvisioned();
    expectSoftphoneRan();
    expectRunModeWorks();

    // The entry's own command line, as Settings runs it. The uninstaller copies itself away and
    // returns at once: wait for its copy to finish.
    std::smatch command;
    const std::string quiet = entry["QuietUninstallString"];
    ASSERT_TRUE(std::regex_match(quiet, command, std::regex(R"rx("([^"]+)" (.*))rx")));
    ProcessOutcome removed = underWine({command[1], command[2]}, workingDirectory.path());
    ASSERT_EQ(removed.exitStatus, 0) << removed.standardOutput << removed.standardError;
    for (int i = 0; i < 600 && fs::exists(programFolder / "zel-tolvane-uninstall.exe"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(appletFiles(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(programFolder / "assets"));
    EXPECT_TRUE(registryValues(uninstallKey).empty()) << "the entry stays";
    EXPECT_FALSE(fs::exists(menu / "Tolvane Provisioning.lnk"));
    EXPECT_FALSE(fs::exists(menu / "Tolvane.lnk"));
    expectSoftphoneFilesStay();
    EXPECT_TRUE(fs::is_regular_file(workingDirectory / "zel-tolvane.log"));
}

// While the installed applet runs (run mode waits for the softphone), neither the setup nor the
// uninstaller touches the folder: both end with 3. Once it has ended, the setup upgrades in
// place, without the run shortcut that was not asked for again.
TEST_F(WindowsPackage, RunningAppletStopsSetupAndUninstallerThenUpgradeInPlace) {
    ASSERT_EQ(setup({"/RUNSHORTCUT"}).exitStatus, 0);
    const fs::path menu = startMenu("APPDATA");
    ASSERT_TRUE(fs::is_regular_file(menu / "Tolvane.lnk"));
    const std::string installedExe = readFile(programFolder / "zel-tolvane.exe");
    // The softphone stays up for a while, and run mode with it.
    writeFile(programFolder / "linger-ms", "15000");
    Child applet = startProcess(
        TOLVANE_WINE_RUNNER, {prefix.string(), (programFolder / "zel-tolvane.exe").string(), "run"},
        workingDirectory.path(), {});
    std::string output;
    ASSERT_TRUE(readOutputUntil(applet, output, "Tolvane softphone started")) << output;

    ProcessOutcome again = setup({});
    EXPECT_EQ(again.exitStatus, 3) << again.standardOutput << again.standardError;
    ProcessOutcome removed = underWine({(programFolder / "zel-tolvane-uninstall.exe").string(),
                                        "/S", "_?=" + windowsPath(programFolder.path())},
                                       workingDirectory.path());
    EXPECT_EQ(removed.exitStatus, 3) << removed.standardOutput << removed.standardError;
    EXPECT_EQ(readFile(programFolder / "zel-tolvane.exe"), installedExe);
    expectPackagedFiles(true);
    EXPECT_FALSE(registryValues(uninstallKey).empty());
    EXPECT_TRUE(fs::is_regular_file(menu / "Tolvane.lnk"));

    EXPECT_EQ(finishProcess(applet, output).exitStatus, 0);
    fs::remove(programFolder / "linger-ms");
    ProcessOutcome upgraded = setup({});
    ASSERT_EQ(upgraded.exitStatus, 0) << upgraded.standardOutput << upgraded.standardError;
    expectPackagedFiles(true);
    EXPECT_EQ(registryValues(uninstallKey)["InstallLocation"], windowsPath(programFolder.path()));
    EXPECT_TRUE(fs::is_regular_file(menu / "Tolvane Provisioning.lnk"));
    EXPECT_FALSE(fs::exists(menu / "Tolvane.lnk"));

    ProcessOutcome cleanedUp = underWine({(programFolder / "zel-tolvane-uninstall.exe").string(),
                                          "/S", "_?=" + windowsPath(programFolder.path())},
                                         workingDirectory.path());
    EXPECT_EQ(cleanedUp.exitStatus, 0);
    expectPackagedFiles(false);
    EXPECT_TRUE(registryValues(uninstallKey).empty());
}

// The MSI, silent and per machine into the folder in INSTALLDIR: the files that run, the entry
// and the shortcut; msiexec /x removes exactly those.
TEST_F(WindowsPackage, MsiInstallsIntoInstallDirAndRemovesOnlyItsOwnFiles) {
    const std::string msi = windowsPath(packages / (release + ".msi"));
    ProcessOutcome installed = underWine({msiexec, "/i", msi, "/qn", "ADDLOCAL=ALL",
                                          "INSTALLDIR=" + windowsPath(programFolder.path()) + "\\"},
                                         workingDirectory.path());
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
    EXPECT_EQ(appletFiles(), std::set<std::string>(packaged.begin(), packaged.end()));

    // The entry under the product code, which Add/Remove Programs shows with the applet's icon.
    ProcessOutcome properties =
        runProcess(TOLVANE_MSIINFO,
                   {"export", (packages / (release + ".msi")).string(), "Property"}, packages);
    std::smatch code;
    ASSERT_TRUE(std::regex_search(properties.standardOutput, code,
                                  std::regex(R"(ProductCode\t(\{[0-9A-F-]+\}))")));
    const std::string key =
        R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\)" + code[1].str();
    auto entry = registryValues(key);
    EXPECT_EQ(entry["DisplayName"], "Tolvane Provisioning");
    EXPECT_EQ(entry["DisplayVersion"], version);
    EXPECT_EQ(entry["Publisher"], "Quorvan");
    EXPECT_EQ(entry["NoModify"], "0x1");
    EXPECT_EQ(entry["NoRepair"], "0x1");
    // The entry's icon (ARPPRODUCTICON), which Windows Installer keeps with the product.
    EXPECT_EQ(
        iconFileSizes(onDriveC("C:\\windows\\Installer\\" + code[1].str() + "\\zeltolvane.ico")),
        appletIconSizes);

    EXPECT_TRUE(inAStartMenu("Tolvane Provisioning.lnk"));
    EXPECT_TRUE(inAStartMenu("Tolvane.lnk"));
    expectRunModeWorks();

    ProcessOutcome removed = underWine({msiexec, "/x", msi, "/qn"}, workingDirectory.path());
    ASSERT_EQ(removed.exitStatus, 0) << removed.standardOutput << removed.standardError;
    EXPECT_EQ(appletFiles(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(programFolder / "assets"));
    EXPECT_TRUE(registryValues(key).empty()) << "the entry stays";
    EXPECT_FALSE(inAStartMenu("Tolvane Provisioning.lnk"));
    EXPECT_FALSE(inAStartMenu("Tolvane.lnk"));
    EXPECT_TRUE(registryValues(R"(HKLM\Software\Quorvan\zel-tolvane)").empty());
    expectSoftphoneFilesStay();
}

// ---- Signatures ----

// Every program and package of a signed release verifies against the CA of its certificate with
// a SHA-256 Authenticode signature, the uninstaller inside the setup included; against another
// CA it does not, and an unsigned build says it is unsigned.
TEST_F(WindowsPackage, SignedReleaseVerifiesAgainstItsCA) {
    const fs::path ca = TOLVANE_WINDOWS_SIGNING_CA;
    if (ca.empty()) {
        GTEST_SKIP() << "the package was not signed (TOLVANE_WINDOWS_SIGNING_CA)";
    }
    ScratchFolder unpacked;
    ASSERT_EQ(unzipRelease(unpacked.path()).exitStatus, 0);
    ASSERT_EQ(setup({}).exitStatus, 0);
    const fs::path uninstaller = unpacked / "zel-tolvane-uninstall.exe";
    fs::copy_file(programFolder / "zel-tolvane-uninstall.exe", uninstaller);
    ASSERT_EQ(underWine({(programFolder / "zel-tolvane-uninstall.exe").string(), "/S",
                         "_?=" + windowsPath(programFolder.path())},
                        workingDirectory.path())
                  .exitStatus,
              0);

    for (const fs::path& file :
         {unpacked / "zel-tolvane.exe", uninstaller, packages / (release + "-setup.exe"),
          packages / (release + ".msi")}) {
        SCOPED_TRACE(file.filename().string());
        ProcessOutcome verified = verifySignature(file, ca);
        EXPECT_EQ(verified.exitStatus, 0) << verified.standardOutput << verified.standardError;
        EXPECT_THAT(verified.standardOutput, HasSubstr("Signature verification: ok"));
        EXPECT_THAT(verified.standardOutput, HasSubstr("SHA256"));
        ProcessOutcome other = verifySignature(file, TOLVANE_E2E_CERT);
        EXPECT_NE(other.exitStatus, 0) << other.standardOutput;
    }
    ProcessOutcome unsigned_ = verifySignature(TOLVANE_WINDOWS_APPLET, ca);
    EXPECT_NE(unsigned_.exitStatus, 0);
    EXPECT_THAT(unsigned_.standardOutput + unsigned_.standardError,
                HasSubstr("No signature found"));
}

// The package tests' own Wine prefix: made afresh, and readied by cmake/start-wine-server (which
// makes it through cmake/run-under-wine, automatic proxy detection off before any program of the
// package runs) with one lasting Wine server for the whole run.
class WinePrefix : public ::testing::Environment {
public:
    void SetUp() override {
        if (packages.empty()) {
            return;
        }
        fs::remove_all(prefix);
        fs::remove(prefix.string() + ".lock");
        // Its words go to a file: the lasting server it leaves running keeps what it was given as
        // output open, which a pipe of ours would never see end.
        const fs::path said = prefix.string() + ".start.log";
        const int status = std::system(("'" TOLVANE_WINE_SERVER_STARTER "' '" + prefix.string() +
                                        "' </dev/null >'" + said.string() + "' 2>&1")
                                           .c_str());
        ASSERT_EQ(status, 0) << "Wine did not start: " << readFile(said);
    }

    void TearDown() override {
        if (!packages.empty()) {
            std::system(
                ("WINEPREFIX='" + prefix.string() + "' wineserver -k >/dev/null 2>&1").c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (Status http = initHttp(); !http) {
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new WinePrefix);
    return RUN_ALL_TESTS();
}
