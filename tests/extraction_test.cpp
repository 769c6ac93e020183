// Where an archive's entry may land, under the POSIX and the Windows rules alike; writing below a
// folder (the POSIX side of links, modes and temporary files is in
// extraction_posix_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/extraction.h"
#include "platform/system.h"
#include "scratch.h"

using namespace tolvane;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

struct PartsCase {
    PathRules rules;
    std::string name;
    // The parts below the folder, or (when `error` is set) nothing.
    std::vector<std::string> parts;
    const char* error = nullptr;
};

constexpr const char* posixFolder = "/opt/tolvane/theme/V-IzidaDuvevo";
constexpr const char* windowsFolder = "C:\\Program Files\\Tolvane\\theme\\V-IzidaDuvevo";
constexpr const char* outsidePosix = "it would land outside /opt/tolvane/theme/V-IzidaDuvevo";
constexpr const char* outsideWindows =
    "it would land outside C:\\Program Files\\Tolvane\\theme\\V-IzidaDuvevo";
constexpr const char* twoSeparators =
    "it begins with two separators, which Windows reads as a network share or a device";

TEST(PartsBelow, KeepsEveryNameInsideTheFolderByTheRulesOfEachSystem) {
    using enum PathRules;
    const std::vector<PartsCase> cases = {
        // Cleaning, the same under both rules.
        {posix, "images/logo.png", {"images", "logo.png"}},
        {posix, "a//b/./c", {"a", "b", "c"}},
        {posix, "a/../b", {"b"}},
        {posix, "sub/..", {}},
        {posix, "", {}},
        {posix, "/etc/passwd", {"etc", "passwd"}},  // rooted at the folder, as joining does
        {posix, "../V-IzidaDuvevo/x", {"x"}},       // out and straight back in
        // Climbing out.
        {posix, "../evil", {}, outsidePosix},
        {posix, "a/../../evil", {}, outsidePosix},
        {posix, "../../../../../../../../../etc/passwd", {}, outsidePosix},
        {posix, "../V-IzidaDuvevo-other/x", {}, outsidePosix},
        {posix, "a\0/../../evil"s, {}, "the name holds a NUL character"},
        // On POSIX a backslash, a colon and a device name are ordinary characters and names.
        {posix, "..\\..\\evil", {"..\\..\\evil"}},
        {posix, "C:/evil", {"C:", "evil"}},
        {posix, "nul.txt", {"nul.txt"}},
        {posix, "ends. ", {"ends. "}},
        // Windows: the backslash separates too.
        {windows, "images\\logo.png", {"images", "logo.png"}},
        {windows, "..\\evil", {}, outsideWindows},
        {windows, "a/..\\..\\evil", {}, outsideWindows},
        {windows, "..\\V-IzidaDuvevo\\x", {"x"}},
        // A differently cased way back in is refused rather than guessed at.
        {windows, "..\\v-izidadUVEVO\\x", {}, outsideWindows},
        // A network share or a device path, whatever follows.
        {windows, "\\\\server\\share\\x", {}, twoSeparators},
        {windows, "//server/share/x", {}, twoSeparators},
        {windows, "/\\server\\share", {}, twoSeparators},
        {windows, "\\Windows\\win.ini", {"Windows", "win.ini"}},
        // Drives and streams.
        {windows,
         "C:\\Windows\\win.ini",
         {},
         "part \"C:\" holds a colon, which Windows reads as a drive or a stream"},
        {windows,
         "C:evil",
         {},
         "part \"C:evil\" holds a colon, which Windows reads as a drive or a stream"},
        {windows, "\\\\?\\C:\\evil", {}, twoSeparators},
        {windows,
         "logo.png:hidden",
         {},
         "part \"logo.png:hidden\" holds a colon, which Windows reads as a drive or a stream"},
        // Devices, in any case, with any extension, with blanks before it.
        {windows, "CON", {}, "part \"CON\" is a device name on Windows"},
        {windows, "a/nul.txt", {}, "part \"nul.txt\" is a device name on Windows"},
        {windows, "NUL .tar.gz", {}, "part \"NUL .tar.gz\" is a device name on Windows"},
        {windows, "\\\\.\\aux", {}, twoSeparators},
        {windows, "\\aux", {}, "part \"aux\" is a device name on Windows"},
        {windows, "Prn.log", {}, "part \"Prn.log\" is a device name on Windows"},
        {windows, "com1", {}, "part \"com1\" is a device name on Windows"},
        {windows, "LPT9.txt", {}, "part \"LPT9.txt\" is a device name on Windows"},
        {windows, "COM\xC2\xB9", {}, "part \"COM\xC2\xB9\" is a device name on Windows"},
        {windows, "conout$", {}, "part \"conout$\" is a device name on Windows"},
        {windows,
         "COM10/CONSOLE/nul_/lpt/auxiliary.txt",
         {"COM10", "CONSOLE", "nul_", "lpt", "auxiliary.txt"}},
        // Windows drops trailing dots and blanks, so such a part names another file.
        {windows,
         "logo.png.",
         {},
         "part \"logo.png.\" ends in a dot or a space, which Windows drops"},
        {windows, "dir /x", {}, "part \"dir \" ends in a dot or a space, which Windows drops"},
        {windows, ".../x", {}, "part \"...\" ends in a dot or a space, which Windows drops"},
        {windows, ".. \\evil", {}, "part \".. \" ends in a dot or a space, which Windows drops"},
        {windows, ".hidden/x", {".hidden", "x"}},
        // Bytes that are no UTF-8 have no UTF-16 name; POSIX takes a name's bytes as they are.
        {windows,
         "..\xC0\xAF..\xC0\xAF"
         "evil.txt",
         {},
         "part \"..\xC0\xAF..\xC0\xAF"
         "evil.txt\" is not well-formed UTF-8, which Windows cannot "
         "hold in a name"},
        {windows,
         "sub/a\xED\xA0\x80.txt",
         {},
         "part \"a\xED\xA0\x80.txt\" is not well-formed UTF-8, which Windows cannot hold in a "
         "name"},
        {windows,
         "Gr\xC3\xBC\xC3\x9F"
         "e/\xF0\x9F\x93\x9E.txt",
         {"Gr\xC3\xBC\xC3\x9F"
          "e",
          "\xF0\x9F\x93\x9E.txt"}},
        {posix, "a\xED\xA0\x80.txt", {"a\xED\xA0\x80.txt"}},
    };
    for (const PartsCase& c : cases) {
        const char* folder = c.rules == PathRules::windows ? windowsFolder : posixFolder;
        auto parts = partsBelow(folder, c.name, c.rules);
        std::string label = (c.rules == PathRules::windows ? "windows: " : "posix: ") + c.name;
        if (c.error != nullptr) {
            ASSERT_FALSE(parts.has_value()) << label;
            EXPECT_EQ(parts.error().message, c.error) << label;
        } else {
            ASSERT_TRUE(parts.has_value()) << label << ": " << parts.error().message;
            EXPECT_EQ(*parts, c.parts) << label;
        }
    }
}

// Windows marks links and files stored another way alike as reparse points; only the links (name
// surrogates) lead elsewhere. The tags as Windows' headers define them.
TEST(ReparseTags, OnlyNameSurrogatesAreRefused) {
    struct Case {
        const char* name;
        std::uint32_t tag;
        bool refused;
    };
    const Case cases[] = {
        {"symbolic link", 0xA000000C, true},
        {"junction or mount point", 0xA0000003, true},
        {"WSL symbolic link", 0xA000001D, true},
        {"OneDrive placeholder", 0x9000001A, false},
        {"OneDrive placeholder, another kind", 0x9000601A, false},
        {"deduplicated file", 0x80000013, false},
        {"compressed file (WOF)", 0x80000017, false},
        {"tiered file (Azure File Sync)", 0x8000001E, false},
        {"hierarchical storage (HSM)", 0xC0000004, false},
        {"app execution alias", 0x8000001B, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRefusedReparseTag(c.tag), c.refused) << c.name;
    }
}

TEST(ContainedFolder, MakesAMissingFolderWhenFirstUsed) {
    test::ScratchFolder scratch;
    ContainedFolder folder = containedFolder(scratch / "not" / "yet");
    const std::vector<std::string> parts = {"sub", "x"};
    ASSERT_TRUE(createFoldersBelow(folder, parts).has_value());
    EXPECT_TRUE(fs::is_directory(scratch / "not" / "yet" / "sub" / "x"));
}

}  // namespace
