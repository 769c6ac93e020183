// Theme extraction on Windows: archives whose names Windows' rules read as something else (a
// drive, a stream, a device, a share, a climb with backslashes), extracted for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "theme_archives.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::archiveOf;
using test::file;

const std::string outside = "it would land outside {dest}";
const std::string twoSeparators =
    "it begins with two separators, which Windows reads as a network share or a device";

std::string colon(const std::string& part) {
    return "part \"" + part + "\" holds a colon, which Windows reads as a drive or a stream";
}

std::string dropped(const std::string& part) {
    return "part \"" + part + "\" ends in a dot or a space, which Windows drops";
}

std::string device(const std::string& part) {
    return "part \"" + part + "\" is a device name on Windows";
}

std::string notUtf8(const std::string& part) {
    return "part \"" + part + "\" is not well-formed UTF-8, which Windows cannot hold in a name";
}

// An archive whose first entry must be refused, for `reason`; the entry after it is never
// reached, and the file already in the folder stays. `name` may hold "{root}", filled in as in
// the error text, which shows a NUL as the blank that the reader turns it into.
test::ArchiveCase refused(const char* label, std::string name, const std::string& reason) {
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    return {label,
            [name](const fs::path& root) {
                return archiveOf(
                    {file(test::fillFolders(name, root), "x"), file("after.txt", "never")});
            },
            [](const fs::path& root) { test::writeFile(root / "dest" / "a.txt", "old"); },
            "refusing entry \"" + shown + "\": " + reason,
            {{"a.txt", "old"}},
            nullptr};
}

// An archive of `names`, each holding its own name, extracted whole into `files`.
test::ArchiveCase accepted(const char* label, std::vector<std::string> names, test::Tree files) {
    return {label,
            [names](const fs::path&) {
                std::vector<test::ZipEntry> entries;
                for (const std::string& name : names) {
                    entries.push_back(file(name, name));
                }
                return archiveOf(entries);
            },
            nullptr,
            "",
            std::move(files),
            nullptr};
}

TEST(UnzipFile, ArchiveHostileUnderWindowsRulesNeverWritesOutsideTheFolder) {
    const std::string drive = fs::temp_directory_path().root_name().string();
    const std::vector<test::ArchiveCase> cases = {
        // Backslashes separate parts as slashes do. A climb that got through would land beside
        // the folder, where the check looks.
        refused("backslashClimb", "..\\outside\\evil.txt", outside),
        refused("mixedClimb", "sub/..\\..\\evil.txt", outside),
        // Windows would find the folder again whatever the case; the applet does not guess.
        refused("otherCaseWayBackIn", "..\\DEST\\back.txt", outside),
        accepted("backslashFolders", {"images\\logo.png", "..\\dest\\back.txt"},
                 {{"images/", ""},
                  {"images/logo.png", "images\\logo.png"},
                  {"back.txt", "..\\dest\\back.txt"}}),
        // A name rooted at the current drive is rooted at the folder.
        accepted("rootedNames", {"\\rooted.txt", "/slash.txt"},
                 {{"rooted.txt", "\\rooted.txt"}, {"slash.txt", "/slash.txt"}}),
        // Drives: absolute, relative to the drive's current folder (the test's is outside), and
        // the whole path of the folder outside.
        refused("driveAbsolute", "C:/evil.txt", colon("C:")),
        refused("driveAbsoluteBackslash", "c:\\evil.txt", colon("c:")),
        refused("driveRelative", "c:evil.txt", colon("c:evil.txt")),
        refused("pathOutside", "{root}/outside/evil.txt", colon(drive)),
        // Alternate data streams, of a file that is there and of a folder.
        refused("streamOfFile", "a.txt:evil", colon("a.txt:evil")),
        refused("defaultStream", "a.txt::$DATA", colon("a.txt::$DATA")),
        refused("streamOfFolder", "sub:stream\\x.txt", colon("sub:stream")),
        // Windows drops a trailing dot or blank, so ".. " and "..." would climb or alias.
        refused("trailingDot", "evil.txt.", dropped("evil.txt.")),
        refused("trailingSpace", "evil.txt ", dropped("evil.txt ")),
        refused("folderWithTrailingDot", "sub./x.txt", dropped("sub.")),
        refused("dotDotSpace", ".. \\evil.txt", dropped(".. ")),
        refused("threeDots", ".../evil.txt", dropped("...")),
        // The reader turns a NUL into a blank, which then ends the part.
        refused("nulInName", "safe.txt\0/../../evil.txt"s, dropped("safe.txt ")),
        // Devices, in any case, with any extension, in any folder.
        refused("console", "CON", device("CON")),
        refused("nullDevice", "nul", device("nul")),
        refused("auxWithExtension", "aux.txt", device("aux.txt")),
        refused("serialPort", "COM1", device("COM1")),
        refused("printerPortInFolder", "sub\\lpt1.log", device("lpt1.log")),
        refused("consoleOutput", "images/CONOUT$", device("CONOUT$")),
        refused("blankBeforeExtension", "NUL .txt", device("NUL .txt")),
        refused("superscriptPort", "COM\xC2\xB9.txt", device("COM\xC2\xB9.txt")),
        // Bytes that are no UTF-8 have no UTF-16 name: an overlong slash, an encoded surrogate.
        refused("overlongSlash",
                "..\xC0\xAF..\xC0\xAF"
                "evil.txt",
                notUtf8("..\xC0\xAF..\xC0\xAF"
                        "evil.txt")),
        refused("encodedSurrogate", "a\xED\xA0\x80.txt", notUtf8("a\xED\xA0\x80.txt")),
        accepted("namesThatOnlyLookLikeDevices",
                 {"COM10/CONSOLE.txt", "nul_/lpt/auxiliary.txt", ".hidden"},
                 {{"COM10/", ""},
                  {"COM10/CONSOLE.txt", "COM10/CONSOLE.txt"},
                  {"nul_/", ""},
                  {"nul_/lpt/", ""},
                  {"nul_/lpt/auxiliary.txt", "nul_/lpt/auxiliary.txt"},
                  {".hidden", ".hidden"}}),
        // Shares and device paths, whatever follows.
        refused("devicePathToDrive", "\\\\?\\C:\\evil.txt", twoSeparators),
        refused("devicePathOutside", "\\\\?\\{root}/outside/evil.txt", twoSeparators),
        refused("devicePathToShare", "\\\\?\\UNC\\localhost\\share\\evil.txt", twoSeparators),
        refused("localDevicePath", "\\\\.\\C:\\evil.txt", twoSeparators),
        refused("localDeviceNull", "\\\\.\\NUL", twoSeparators),
        refused("shareWithSlashes", "//localhost/share/evil.txt", twoSeparators),
        refused("shareWithBackslashes", "\\\\127.0.0.1\\C$\\evil.txt", twoSeparators),
        refused("shareMixed", "/\\localhost\\share\\evil.txt", twoSeparators),
        refused("objectManagerPath", "\\??\\C:\\evil.txt", colon("C:")),
    };
    test::expectExtractions(cases);
}

}  // namespace
}  // namespace tolvane
