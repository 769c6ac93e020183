// Paths, file information and the program folder.
#include "platform.h"

#include <gtest/gtest.h>

#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

// Covers path joining, the folder of the running executable, file information and environment
// lookup. Results that can fail are asserted to hold a value or an error before either is read, so
// a failed call stops its test instead of reading an empty result.
TEST(JoinPath, KeepsEveryPartUnderTheFolder) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    // A slash at the start of the name does not replace the folder. In "//x/./y/../z" the empty
    // parts and "." drop out and ".." cancels y, which leaves x/z.
    const Case cases[] = {
        {"/opt/tolvane", "Config.sqlite", "/opt/tolvane/Config.sqlite"},
        {"/opt/tolvane/", "Config.sqlite", "/opt/tolvane/Config.sqlite"},
        {"/opt/tolvane", "/theme/V-IzidaDuvevo", "/opt/tolvane/theme/V-IzidaDuvevo"},
        {"/opt/tolvane", "//x/./y/../z", "/opt/tolvane/x/z"},
        {"/opt/tölvane", "Language.sqlite", "/opt/tölvane/Language.sqlite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathToUtf8(joinPath(pathFromUtf8(c.folder), c.name)), c.joined);
    }
}

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
    auto folder = getExecutablePath();
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    // Ties this test to the name of its binary: renaming the executable makes it fail.
    EXPECT_TRUE(fs::exists(*folder / "platform_test"));
}

TEST(FileInfo, TellsSizeAndNamesTheCauseOfAFailure) {
    tolvane::test::ScratchFolder folder;
    tolvane::test::writeFile(folder / "five", "12345");
    auto info = fileInfo(folder / "five");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, 5u);
    EXPECT_FALSE(info->isDirectory);

    auto missing = fileInfo(folder / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "stat " + (folder / "missing").string() + ": no such file or directory");
}

TEST(Environment, UnsetIsAbsentAndEmptyIsEmpty) {
    // nullptr stands for an unset variable, "" for one that is set but empty.
    tolvane::test::EnvironmentVariable unset("ZEL_TOLVANE_TEST_VAR", nullptr);
    EXPECT_FALSE(getEnvironmentVariable("ZEL_TOLVANE_TEST_VAR").has_value());
    tolvane::test::EnvironmentVariable empty("ZEL_TOLVANE_TEST_VAR2", "");
    EXPECT_EQ(getEnvironmentVariable("ZEL_TOLVANE_TEST_VAR2"), std::optional<std::string>(""));
}
