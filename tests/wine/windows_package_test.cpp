// The Windows package as administrators receive it (scripts/package-windows, built by
// scripts/test --windows for the end-to-end server with a base key of its own and signed through
// a throwaway token): the exe's import table, version information and icon read back from the
// files; the zip unpacked; the setup and the MSI installed silently into a softphone folder under
// Wine, checked for their Add/Remove Programs entries and shortcuts, upgraded while run mode
// waits, run, and removed again; the signatures; and the refusal of the default base key. This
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
const std::string uninstaller = "zel-tolvane-uninstall.exe";
// The shortcut the softphone's own installer makes: never ours to overwrite or delete.
const std::string softphoneShortcut = "Tolvane.lnk";
const std::string runShortcut = "Tolvane (provisioned).lnk";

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

// A property of the release's MSI, as msiinfo reads it.
std::string msiProperty(const std::string& name) {
    ProcessOutcome properties =
        runProcess(TOLVANE_MSIINFO,
                   {"export", (packages / (release + ".msi")).string(), "Property"}, packages);
    EXPECT_EQ(properties.exitStatus, 0) << properties.standardError;
    for (const std::string& line : linesOf(properties.standardOutput)) {
        if (line.starts_with(name + "\t")) {
            return line.substr(name.size() + 1);
        }
    }
    return "";
}

// A product code as Windows Installer names its registry keys: each of the first three groups
// reversed, then each byte of the rest with its two digits swapped.
std::string packedGuid(const std::string& code) {
    std::string hex;
    for (char c : code) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (hex.size() != 32) {
        ADD_FAILURE() << "not a product code: " << code;
        return "";
    }
    std::string packed;
    for (auto [at, length] : {std::pair{0, 8}, {8, 4}, {12, 4}}) {
        packed += std::string(hex.rbegin() + (32 - at - length), hex.rbegin() + (32 - at));
    }
    for (std::size_t at = 16; at < 32; at += 2) {
        packed += {hex[at + 1], hex[at]};
    }
    return packed;
}

// The release's version in four parts, the last its build number: the MSI's, which the programs
// must carry too.
std::string fullVersion() {
    static const std::string full = msiProperty("ProductVersion");
    return full;
}

// Waits a bounded time for a file to go: the in-place uninstaller's own file is removed by a
// copy of it just after it ended.
bool goneSoon(const fs::path& file) {
    for (int i = 0; i < 300 && fs::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !fs::exists(file);
}

// The copies that an upgrade renamed aside in `folder`.
std::vector<fs::path> replacedPrograms(const fs::path& folder) {
    std::vector<fs::path> found;
    const std::regex shape(R"(zel-tolvane\.exe\.\d+\.old)");
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (std::regex_match(entry.path().filename().string(), shape)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A softphone folder with an account, and the reference server's data for it.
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
        // In the plain form, which the applet reads as well as the sealed one: the release is
        // built with a base key of its own, which this program does not know.
        Result<std::string> config = formatKeyValueContent(Config{.Domain = "pbx.example",
                                                                  .SipUsername = "1001",
                                                                  .SipPassword = password,
                                                                  .ThemeVersion = "1.0",
                                                                  .LanguageVersion = "4"});
        ASSERT_TRUE(config);
        writeFile(programFolder / "zel_tolvane.config", *config);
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

    // The setup, silent, into the program folder (or, without /D=, wherever it finds fit).
    ProcessOutcome setup(std::vector<std::string> switches, bool intoProgramFolder = true) {
        std::vector<std::string> command = {(packages / (release + "-setup.exe")).string(), "/S"};
        command.insert(command.end(), switches.begin(), switches.end());
        if (intoProgramFolder) {
            command.push_back("/D=" + windowsPath(programFolder.path()));
        }
        return underWine(command, workingDirectory.path());
    }

    // The entry's QuietUninstallString, run as a deployment tool runs it: its exit code is read
    // the moment it returns.
    ProcessOutcome quietUninstall() {
        const std::string quiet = registryValues(uninstallKey)["QuietUninstallString"];
        std::smatch command;
        EXPECT_TRUE(std::regex_match(quiet, command, std::regex(R"rx("([^"]+)" (\S+) (.*))rx")))
            << quiet;
        return underWine({command[1], command[2], command[3]}, workingDirectory.path());
    }
};

fs::path startMenu(const std::string& folderVariable) {
    return onDriveC(wineVariable(folderVariable)) / "Microsoft/Windows/Start Menu/Programs";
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
        EXPECT_EQ(info.fixedFileVersion, fullVersion());
        EXPECT_EQ(info.fixedProductVersion, fullVersion());
        EXPECT_EQ(info.strings["FileVersion"], fullVersion());
        EXPECT_EQ(info.strings["ProductVersion"], fullVersion());
        EXPECT_EQ(info.strings["CompanyName"], "Quorvan");
        EXPECT_EQ(info.strings["OriginalFilename"], c.originalFilename);
        EXPECT_THAT(info.strings["ProductName"], HasSubstr("Tolvane Provisioning"));
        EXPECT_THAT(info.strings["FileDescription"], HasSubstr("Tolvane Provisioning"));
        EXPECT_THAT(info.strings["LegalCopyright"], HasSubstr("Quorvan"));
        EXPECT_EQ(iconSizesOf(c.file), appletIconSizes);
    }
    // The exe's manifest names the same version, from the same place.
    ProcessOutcome manifest = runProcess(
        TOLVANE_WRESTOOL, {"-x", "--raw", "-t", "24", (unpacked / "zel-tolvane.exe").string()},
        unpacked.path());
    EXPECT_THAT(manifest.standardOutput,
                HasSubstr("name=\"Quorvan.ZelTolvane\" version=\"" + version + ".0\""));

    // The MSI: its product's version (a build number last) and maker, the icon of its
    // Add/Remove Programs entry, and per user unless asked otherwise.
    EXPECT_THAT(fullVersion(), ::testing::MatchesRegex(version + "\\.[0-9]+"));
    EXPECT_EQ(msiProperty("Manufacturer"), "Quorvan");
    EXPECT_EQ(msiProperty("ProductName"), "Tolvane Provisioning");
    EXPECT_EQ(msiProperty("ARPPRODUCTICON"), "zeltolvane.ico");
    EXPECT_EQ(msiProperty("UpgradeCode"), "{491f658f-c63d-4a83-a42d-a9b5de1ebc26}");
    EXPECT_EQ(msiProperty("ALLUSERS"), "") << "ALLUSERS is the command line's to give";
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
// Add/Remove Programs and our shortcuts beside the softphone's own "Tolvane", which it leaves as
// it was; the entry's QuietUninstallString then removes exactly what the setup made, and says so
// by the time it returns, while the softphone's files and shortcut and what the applet made stay.
TEST_F(WindowsPackage, SetupRegistersAndQuietUninstallLeavesTheSoftphone) {
    const fs::path menu = startMenu("APPDATA");
    fs::create_directories(menu);
    const std::string softphones = "the softphone's own shortcut";
    writeFile(menu / softphoneShortcut, softphones);

    ProcessOutcome installed = setup({"/RUNSHORTCUT"});
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
    std::set<std::string> expected(packaged.begin(), packaged.end());
    expected.insert(uninstaller);
    EXPECT_EQ(appletFiles(), expected);

    const std::string folder = windowsPath(programFolder.path());
    auto entry = registryValues(uninstallKey);
    EXPECT_EQ(entry["DisplayName"], "Tolvane Provisioning");
    EXPECT_EQ(entry["DisplayVersion"], fullVersion());
    EXPECT_EQ(entry["Publisher"], "Quorvan");
    EXPECT_EQ(entry["DisplayIcon"], folder + "\\zel-tolvane.exe,0");
    EXPECT_EQ(entry["InstallLocation"], folder);
    EXPECT_EQ(entry["UninstallString"], "\"" + folder + "\\" + uninstaller + "\"");
    EXPECT_EQ(entry["QuietUninstallString"],
              "\"" + folder + "\\" + uninstaller + "\" /S _?=" + folder);
    EXPECT_EQ(entry["NoModify"], "0x1");
    EXPECT_EQ(entry["NoRepair"], "0x1");
    EXPECT_THAT(entry["EstimatedSize"], ::testing::MatchesRegex("0x[0-9a-f]+"));
    EXPECT_GE(std::stoul(entry["EstimatedSize"], nullptr, 16) * 1024,
              fs::file_size(programFolder / "zel-tolvane.exe"));
    // Per user: nothing for the whole machine.
    EXPECT_TRUE(
        registryValues(R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\zel-tolvane)")
            .empty());

    EXPECT_TRUE(fs::is_regular_file(menu / "Tolvane Provisioning.lnk"));
    ASSERT_TRUE(fs::is_regular_file(menu / runShortcut));
    EXPECT_EQ(readFile(menu / softphoneShortcut), softphones);
    // The uninstaller that was packed into the setup says what it is too.
    EXPECT_EQ(versionInfoOf(programFolder / uninstaller).strings["FileVersion"], fullVersion());

    // "Tolvane (provisioned)" starts the softphone provisioned: run mode, in its folder.
    {
        auto server = startServer(data);
        ProcessOutcome started = underWine(
            {"C:\\windows\\system32\\start.exe", "/wait", "/unix", (menu / runShortcut).string()},
            workingDirectory.path());
        EXPECT_EQ(started.exitStatus, 0) << started.standardOutput << started.standardError;
    }
    expectProvisioned();
    expectSoftphoneRan();
    expectRunModeWorks();

    // By the time the command returns, everything but the uninstaller's own file is gone; a copy
    // of it removes that file right after.
    ProcessOutcome removed = quietUninstall();
    ASSERT_EQ(removed.exitStatus, 0) << removed.standardOutput << removed.standardError;
    EXPECT_TRUE(registryValues(uninstallKey).empty()) << "the entry stays";
    expectPackagedFiles(false);
    EXPECT_FALSE(fs::exists(menu / "Tolvane Provisioning.lnk"));
    EXPECT_FALSE(fs::exists(menu / runShortcut));
    EXPECT_EQ(readFile(menu / softphoneShortcut), softphones);
    EXPECT_TRUE(goneSoon(programFolder / uninstaller));
    EXPECT_EQ(appletFiles(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(programFolder / "assets"));
    expectSoftphoneFilesStay();
    EXPECT_TRUE(fs::is_regular_file(workingDirectory / "zel-tolvane.log"));
}

// While run mode waits for the softphone, the uninstaller leaves the folder alone and says so
// with 3 the moment it returns; a silent upgrade without /D= finds the installed folder, renames
// the running exe aside and installs the new one, ending with 0. The renamed copy goes at the
// applet's next start, and an earlier one at the next installation.
TEST_F(WindowsPackage, UpgradeWhileRunModeWaitsReplacesTheRunningApplet) {
    ASSERT_EQ(setup({}).exitStatus, 0);
    // The installed build told apart from the new one by bytes after its end, which Windows
    // ignores when it loads a program.
    std::string older = readFile(programFolder / "zel-tolvane.exe") + "an older build";
    writeFile(programFolder / "zel-tolvane.exe", older);
    // The softphone stays up until the file goes (at most two minutes), and run mode with it.
    writeFile(programFolder / "linger-ms", "120000");
    Child applet = startProcess(
        TOLVANE_WINE_RUNNER, {prefix.string(), (programFolder / "zel-tolvane.exe").string(), "run"},
        workingDirectory.path(), {});
    std::string output;
    ASSERT_TRUE(readOutputUntil(applet, output, "Tolvane softphone started")) << output;

    ProcessOutcome removed = quietUninstall();
    EXPECT_EQ(removed.exitStatus, 3) << removed.standardOutput << removed.standardError;
    EXPECT_THAT(removed.standardError, HasSubstr("running"));
    EXPECT_EQ(readFile(programFolder / "zel-tolvane.exe"), older);
    EXPECT_TRUE(fs::is_regular_file(programFolder / uninstaller));
    EXPECT_FALSE(registryValues(uninstallKey).empty());

    // A copy an earlier upgrade left, whose program has ended.
    writeFile(programFolder / "zel-tolvane.exe.1.old", "an earlier build");
    ProcessOutcome upgraded = setup({}, false);
    EXPECT_EQ(upgraded.exitStatus, 0) << upgraded.standardOutput << upgraded.standardError;
    expectPackagedFiles(true);
    EXPECT_NE(readFile(programFolder / "zel-tolvane.exe"), older);
    std::vector<fs::path> replaced = replacedPrograms(programFolder.path());
    ASSERT_EQ(replaced.size(), 1u) << "the earlier copy stays, or the running one was not renamed";
    EXPECT_EQ(readFile(replaced.front()), older);
    EXPECT_EQ(registryValues(uninstallKey)["InstallLocation"], windowsPath(programFolder.path()));
    EXPECT_FALSE(fs::exists(onDriveC(wineVariable("LOCALAPPDATA")) / "Programs/Tolvane"))
        << "a second copy in the default folder";

    fs::remove(programFolder / "linger-ms");
    EXPECT_EQ(finishProcess(applet, output).exitStatus, 0);
    EXPECT_TRUE(fs::exists(replaced.front()));
    expectRunModeWorks();
    EXPECT_FALSE(fs::exists(replaced.front())) << "the applet's start left the renamed copy";

    EXPECT_EQ(quietUninstall().exitStatus, 0);
    EXPECT_TRUE(goneSoon(programFolder / uninstaller));
    EXPECT_EQ(appletFiles(), std::set<std::string>{});
}

// The MSI, silent and per user (the package's default) into the folder in INSTALLDIR: the files
// that run, the entry and the shortcuts, registered for this user alone; msiexec /x removes
// exactly those.
TEST_F(WindowsPackage, MsiInstallsPerUserIntoInstallDirAndRemovesOnlyItsOwnFiles) {
    const std::string msi = windowsPath(packages / (release + ".msi"));
    const std::string folder = windowsPath(programFolder.path()) + "\\";
    ProcessOutcome installed =
        underWine({msiexec, "/i", msi, "/qn", "ADDLOCAL=ALL", "INSTALLDIR=" + folder},
                  workingDirectory.path());
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
    EXPECT_EQ(appletFiles(), std::set<std::string>(packaged.begin(), packaged.end()));

    // Registered for this user alone: the product among the user's, and the folder remembered
    // for upgrades in the user's registry.
    const std::string code = msiProperty("ProductCode");
    const std::string product = "Software\\Microsoft\\Installer\\Products\\" + packedGuid(code);
    EXPECT_FALSE(registryValues("HKCU\\" + product).empty());
    EXPECT_TRUE(
        registryValues("HKLM\\Software\\Classes\\Installer\\Products\\" + packedGuid(code)).empty())
        << "registered for the whole machine";
    EXPECT_EQ(registryValues(R"(HKCU\Software\Quorvan\zel-tolvane)")["InstallDir"], folder);
    EXPECT_TRUE(registryValues(R"(HKLM\Software\Quorvan\zel-tolvane)").empty());
    // The entry under the product code, which Add/Remove Programs shows with the applet's icon
    // (Wine's Windows Installer keeps every product's entry under HKLM).
    const std::string key = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\)" + code;
    auto entry = registryValues(key);
    EXPECT_EQ(entry["DisplayName"], "Tolvane Provisioning");
    EXPECT_EQ(entry["DisplayVersion"], fullVersion());
    EXPECT_EQ(entry["Publisher"], "Quorvan");
    EXPECT_EQ(entry["NoModify"], "0x1");
    EXPECT_EQ(entry["NoRepair"], "0x1");

    const fs::path menu = startMenu("APPDATA");
    EXPECT_TRUE(fs::is_regular_file(menu / "Tolvane Provisioning.lnk"));
    EXPECT_TRUE(fs::is_regular_file(menu / runShortcut));
    expectRunModeWorks();

    ProcessOutcome removed = underWine({msiexec, "/x", msi, "/qn"}, workingDirectory.path());
    ASSERT_EQ(removed.exitStatus, 0) << removed.standardOutput << removed.standardError;
    EXPECT_EQ(appletFiles(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(programFolder / "assets"));
    EXPECT_TRUE(registryValues(key).empty()) << "the entry stays";
    EXPECT_TRUE(registryValues("HKCU\\" + product).empty());
    EXPECT_FALSE(fs::exists(menu / "Tolvane Provisioning.lnk"));
    EXPECT_FALSE(fs::exists(menu / runShortcut));
    EXPECT_TRUE(registryValues(R"(HKCU\Software\Quorvan\zel-tolvane)").empty());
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
    const fs::path uninstallerCopy = unpacked / uninstaller;
    fs::copy_file(programFolder / uninstaller, uninstallerCopy);
    ASSERT_EQ(underWine({(programFolder / uninstaller).string(), "/S",
                         "_?=" + windowsPath(programFolder.path())},
                        workingDirectory.path())
                  .exitStatus,
              0);

    for (const fs::path& file :
         {unpacked / "zel-tolvane.exe", uninstallerCopy, packages / (release + "-setup.exe"),
          packages / (release + ".msi")}) {
        SCOPED_TRACE(file.filename().string());
        ProcessOutcome verified = verifySignature(file, ca);
        EXPECT_EQ(verified.exitStatus, 0) << verified.standardOutput << verified.standardError;
        EXPECT_THAT(verified.standardOutput, HasSubstr("Signature verification: ok"));
        EXPECT_THAT(verified.standardOutput, HasSubstr("SHA256"));
        ProcessOutcome other = verifySignature(file, TOLVANE_E2E_CERT);
        EXPECT_NE(other.exitStatus, 0) << other.standardOutput;
    }
    // Signed without a time stamp, the release says what that means.
    EXPECT_THAT(readFile(packages / "ADMIN.txt"),
                HasSubstr("without a time stamp: the signatures stop counting when the signing "
                          "certificate expires"));
    ProcessOutcome unsigned_ = verifySignature(TOLVANE_WINDOWS_APPLET, ca);
    EXPECT_NE(unsigned_.exitStatus, 0);
    EXPECT_THAT(unsigned_.standardOutput + unsigned_.standardError,
                HasSubstr("No signature found"));
}

// ---- Release inputs ----

// The default base key is public: every file sealed by a build with it opens on any machine with
// the same processor name. Packaging refuses it, given or left out, before it builds anything,
// and says how to make a key of one's own.
TEST(PackageScript, RefusesTheDefaultBaseKey) {
    const std::vector<std::vector<std::string>> cases = {
        {"-DPROVISIONING_URL=pbx.example.com"},
        {"-DPROVISIONING_URL=pbx.example.com", "-DCONFIG_BASE_KEY=" TOLVANE_DEFAULT_BASE_KEY},
        {"-DCONFIG_BASE_KEY:STRING=" TOLVANE_DEFAULT_BASE_KEY},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        ScratchFolder scratch;
        ProcessOutcome refused =
            runProcess(TOLVANE_SOURCE_DIR "/scripts/package-windows", arguments, scratch.path(),
                       {{"TOLVANE_PACKAGE_BUILD", (scratch / "build").string()},
                        {"TOLVANE_PACKAGE_OUT", (scratch / "out").string()}});
        EXPECT_EQ(refused.exitStatus, 2) << refused.standardOutput << refused.standardError;
        EXPECT_THAT(refused.standardError, HasSubstr("default CONFIG_BASE_KEY"));
        EXPECT_THAT(refused.standardError, HasSubstr("openssl rand"));
        EXPECT_FALSE(fs::exists(scratch / "build"));
        EXPECT_FALSE(fs::exists(scratch / "out"));
    }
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
