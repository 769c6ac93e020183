// Paths, file information, file errors and the atomic replace, on every system; what only one
// system does is in files_posix_test.cpp and files_windows_test.cpp.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/extraction.h"
#include "platform/system.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

TEST(JoinPath, KeepsEveryPartUnderTheFolder) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    const Case cases[] = {
        {"/opt/tolvane", "Config.sqlite", "/opt/tolvane/Config.sqlite"},
        {"/opt/tolvane/", "Config.sqlite", "/opt/tolvane/Config.sqlite"},
        {"/opt/tolvane", "/theme/V-IzidaDuvevo", "/opt/tolvane/theme/V-IzidaDuvevo"},
        {"/opt/tolvane", "//x/./y/../z", "/opt/tolvane/x/z"},
        {"/opt/tölvane", "Language.sqlite", "/opt/tölvane/Language.sqlite"},
    };
    for (const Case& c : cases) {
        // Windows writes the same path with its own separator.
        EXPECT_EQ(pathToUtf8(joinPath(pathFromUtf8(c.folder), c.name)),
                  pathToUtf8(pathFromUtf8(c.joined).make_preferred()));
    }
    // A backslash separates parts on Windows only; elsewhere it is part of the name.
    EXPECT_EQ(pathToUtf8(joinPath(pathFromUtf8("/opt/tolvane"), "\\theme\\x")),
              isWindows ? "\\opt\\tolvane\\theme\\x" : "/opt/tolvane/\\theme\\x");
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

using tolvane::test::folderListing;

// A failed rename (a folder in the file's place: refused even to root) reports the step and
// leaves neither a temporary file nor any change behind.
TEST(ReplaceFile, AFailedRenameLeavesNoTemporaryFile) {
    tolvane::test::ScratchFolder folder;
    fs::path target = folder / "zel_tolvane.config";
    fs::create_directory(target);
    tolvane::test::writeFile(target / "inside", "kept");

    auto replaced = replaceFile(target, "ZELTVC sealed secret");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, FileStep::replace);
    EXPECT_TRUE(replaced.error().error.message.starts_with("rename " + target.string() + ": "))
        << replaced.error().error.message;
    EXPECT_EQ(folderListing(folder.path()), std::vector<std::string>{"zel_tolvane.config"});
    EXPECT_EQ(folderListing(target), std::vector<std::string>{"inside"});
    EXPECT_EQ(tolvane::test::readFile(target / "inside"), "kept");
}

// What a cut-off replacement left (a temporary file of ours, unchanged for long) goes with the
// next replacement; a save under way elsewhere (a fresh temporary file) and everything not
// unmistakably ours stays.
TEST(ReplaceFile, RemovesOnlyItsOwnStaleTemporaryFiles) {
    tolvane::test::ScratchFolder folder;
    fs::path target = folder / "zel_tolvane.config";
    const std::vector<std::string> stale = {"zel_tolvane.config.123.tmp",
                                            "zel_tolvane.config.4294967295.tmp"};
    std::vector<std::string> kept = {
        "zel_tolvane.config.77.tmp",  // fresh: another save may be under way
        "zel_tolvane.config..tmp",
        "zel_tolvane.config.12a.tmp",
        "zel_tolvane.config.12345678901.tmp",
        "zel_tolvane.config.123.tmp.bak",
        "zel_tolvane.config.124.TMP",  // another number: Windows names ignore case
        "other.config.123.tmp",
        "zel_tolvane.config.456.tmp",  // a folder
    };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& name : stale) {
        tolvane::test::writeFile(folder / name, "ZELTVC cut off");
        fs::last_write_time(folder / name, old);
    }
    for (const std::string& name : kept) {
        if (name.ends_with(".456.tmp")) {
            fs::create_directory(folder / name);
        } else {
            tolvane::test::writeFile(folder / name, "not ours to remove");
        }
        if (!name.ends_with(".77.tmp")) {
            // Windows' C runtime cannot date a folder back; there it is kept for being fresh too.
            std::error_code ignored;
            fs::last_write_time(folder / name, old, ignored);
        }
    }
    if (!tolvane::isWindows) {
        // A link, which looks as old as the file it names.
        fs::create_symlink("zel_tolvane.config.123.tmp.bak", folder / "zel_tolvane.config.789.tmp");
        kept.push_back("zel_tolvane.config.789.tmp");
    }

    ASSERT_TRUE(replaceFile(target, "ZELTVC new").has_value());

    std::vector<std::string> expected = kept;
    expected.push_back("zel_tolvane.config");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderListing(folder.path()), expected);
    EXPECT_EQ(tolvane::test::readFile(target), "ZELTVC new");
}

// A softphone folder deep in a redirected profile can lie past the 260 characters of Windows' old
// path limit: every file the applet writes there (the configuration file, a theme file, the debug
// log) still works. The program's manifest declares long paths; under Wine and on POSIX systems
// they always work.
TEST(LongPaths, EveryFileTheAppletWritesWorksPastTwoHundredSixtyCharacters) {
    test::ScratchFolder scratch;
    fs::path folder = scratch.path();
    while (pathToUtf8(folder).size() < 300) {
        folder /= "a folder name of some fifty characters, as users make";
    }
    ASSERT_TRUE(createDirectories(folder).has_value());

    const fs::path config = folder / "zel_tolvane.config";
    ASSERT_TRUE(replaceFile(config, "sealed").has_value());
    ASSERT_TRUE(replaceFile(config, "sealed again").has_value());
    auto read = readWholeFile(config);
    ASSERT_TRUE(read.has_value()) << read.error().error.message;
    EXPECT_EQ(*read, "sealed again");

    ASSERT_TRUE(appendToFile(folder / "zel-tolvane.log", "entry\n").has_value());
    EXPECT_EQ(test::readFile(folder / "zel-tolvane.log"), "entry\n");

    ContainedFolder theme = containedFolder(folder / "theme" / "V-IzidaDuvevo");
    const std::vector<std::string> parts = {"images", "background.png"};
    auto file = createFileBelow(theme, parts);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(writeToFile(*file, "picture").has_value());
    ASSERT_TRUE(closeOutputFile(*file).has_value());
    EXPECT_EQ(test::readFile(folder / "theme" / "V-IzidaDuvevo" / "images" / "background.png"),
              "picture");

    // The sweep at start finds what a cut-short run left there.
    const fs::path left = folder / "theme" / "V-IzidaDuvevo" / "images" / "logo.png.7.tmp";
    test::writeFile(left, "cut short");
    Sweep sweep = removeStaleFiles(
        folder / "theme", "", [](std::string_view name) { return isBesideName(name); },
        std::chrono::seconds(0), true);
    EXPECT_TRUE(sweep.Failures.empty()) << sweep.Failures.front().message;
    EXPECT_EQ(sweep.Removed, std::vector<fs::path>{left});
    EXPECT_FALSE(fs::exists(left));
}
