// The program folder and the exit-status text, on every system; starting programs is tested in
// programs_posix_test.cpp and programs_windows_test.cpp.
#include "platform/programs.h"

#include <gtest/gtest.h>

#include "platform/system.h"

using namespace tolvane;
namespace fs = std::filesystem;

// Checks that the reported program folder holds this very test binary, under its name on each
// system, and that exit codes turn into the expected text.
TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
    auto folder = getExecutablePath();
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_TRUE(fs::exists(*folder / (isWindows ? "programs_test.exe" : "programs_test")));
}

TEST(ExitStatusText, DecimalBelow65536AndHexAbove) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // The form changes between 65535 (0xffff), the last decimal one, and 65536, written 0x10000;
    // hexadecimal is lower case without padding.
    const Case cases[] = {
        {1, "exit status 1"},
        {3, "exit status 3"},
        {255, "exit status 255"},
        {65535, "exit status 65535"},
        {65536, "exit status 0x10000"},
        {0xc0000005u, "exit status 0xc0000005"},
        {0xffffffffu, "exit status 0xffffffff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exitStatusText(c.code), c.text);
    }
}
