// Extraction below a folder and temporary files: what only Windows does (its path rules, UTF-16
// names).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/extraction.h"
#include "platform/files.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// A folder name with letters from outside the system's ANSI code page, which only the UTF-16
// functions of Windows can name.
constexpr const char* foreignName = "Tölvane Grüße 日本語 Ωμέγα";

}  // namespace

// The theme's entries are checked by the rules of the system the applet runs on.
TEST(PartsBelow, RefusesWhatWindowsReadsOutsideTheFolder) {
    const char* folder = "C:\\Program Files\\Tolvane\\theme\\V-IzidaDuvevo";
    for (const char* name : {"..\\evil.dll", "a\\..\\..\\evil", "C:\\Windows\\win.ini", "D:evil",
                             "\\\\server\\share\\x", "//server/share/x", "\\\\?\\C:\\x", "CON",
                             "images\\nul.png", "logo.png:stream"}) {
        EXPECT_FALSE(partsBelow(folder, name).has_value()) << name;
    }
    EXPECT_EQ(partsBelow(folder, "images\\logo.png").value(),
              (std::vector<std::string>{"images", "logo.png"}));
}

TEST(ContainedFolder, WritesFilesBelowItAndRefusesWhatIsNoPlainFile) {
    test::ScratchFolder scratch;
    const fs::path dest = scratch.path() / pathFromUtf8(foreignName);
    ContainedFolder folder = containedFolder(dest);
    test::writeFile(scratch / "old.txt", "");
    fs::create_directories(dest);
    test::writeFile(dest / "old.txt", "old content, longer than the new");

    const std::vector<std::string> deep = {"a", pathToUtf8(pathFromUtf8("ü")), "c.txt"};
    auto file = createFileBelow(folder, deep);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(writeToFile(*file, "abc").has_value());
    ASSERT_TRUE(closeOutputFile(*file).has_value());
    EXPECT_EQ(test::readFile(dest / "a" / pathFromUtf8("ü") / "c.txt"), "abc");

    // An existing file holds only what was written, once closed.
    const std::vector<std::string> old = {"old.txt"};
    file = createFileBelow(folder, old);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(writeToFile(*file, "new").has_value());
    ASSERT_TRUE(closeOutputFile(*file).has_value());
    EXPECT_EQ(test::readFile(dest / "old.txt"), "new");

    const std::vector<std::string> aFolder = {"a"};
    EXPECT_FALSE(createFileBelow(folder, aFolder).has_value());
    const std::vector<std::string> throughFile = {"old.txt", "x"};
    EXPECT_FALSE(createFileBelow(folder, throughFile).has_value());
}

TEST(TemporaryFile, IsCreatedExclusivelyAndRemovedWhenItGoes) {
    test::ScratchFolder scratch;
    test::writeFile(scratch / "theme-7.zip", "someone else's");
    std::vector<std::uint32_t> numbers = {7, 8};
    std::size_t drawn = 0;
    fs::path path;
    {
        auto file = createTemporaryFile(scratch.path(), "theme-", ".zip",
                                        [&] { return numbers.at(drawn++); });
        ASSERT_TRUE(file.has_value()) << file.error().message;
        path = file->File.Path;
        EXPECT_EQ(path, scratch / "theme-8.zip");
        ASSERT_TRUE(writeToFile(file->File, "zip bytes").has_value());
        ASSERT_TRUE(rewindFile(file->File).has_value());
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test::readFile(scratch / "theme-7.zip"), "someone else's");
    EXPECT_FALSE(temporaryFolder().empty());
    EXPECT_TRUE(fs::is_directory(temporaryFolder()));
}

// A theme file is written beside and renamed over the old one: until the close the old content
// stays whole, a file that goes unclosed leaves it whole, and a file held for a moment (a scanner)
// is replaced all the same.
TEST(ContainedFolder, ReplacesAFileOnlyWhenItIsWhole) {
    test::ScratchFolder scratch;
    ContainedFolder folder = containedFolder(scratch.path());
    test::writeFile(scratch / "style.qss", "old style");
    const std::vector<std::string> name = {"style.qss"};

    {
        auto file = createFileBelow(folder, name);
        ASSERT_TRUE(file.has_value()) << file.error().message;
        ASSERT_TRUE(writeToFile(*file, "half of the new").has_value());
        EXPECT_EQ(test::readFile(scratch / "style.qss"), "old style");
    }  // cut off: never closed
    EXPECT_EQ(test::readFile(scratch / "style.qss"), "old style");
    EXPECT_EQ(test::folderListing(scratch.path()), std::vector<std::string>{"style.qss"});

    auto file = createFileBelow(folder, name);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(writeToFile(*file, "new style").has_value());
    HANDLE held = CreateFileW((scratch / "style.qss").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread scanner([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        CloseHandle(held);
    });
    Status closed = closeOutputFile(*file);
    scanner.join();
    ASSERT_TRUE(closed.has_value()) << closed.error().message;
    EXPECT_EQ(test::readFile(scratch / "style.qss"), "new style");
    EXPECT_EQ(test::folderListing(scratch.path()), std::vector<std::string>{"style.qss"});
}

// A theme file is flushed before it is renamed over the old one; the flush cannot be seen from
// outside, so it is made to fail (Windows refuses to flush a file open only for reading), and
// then nothing may be renamed: the old file stays whole and nothing is left beside it.
TEST(ContainedFolder, AFailedFlushPutsNothingInPlace) {
    test::ScratchFolder scratch;
    ContainedFolder folder = containedFolder(scratch.path());
    test::writeFile(scratch / "style.qss", "old style");
    const std::vector<std::string> name = {"style.qss"};
    auto file = createFileBelow(folder, name);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(writeToFile(*file, "new style").has_value());
    ASSERT_EQ(_close(file->Descriptor), 0);
    file->Descriptor = _wopen(file->WrittenBeside.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(file->Descriptor, 0);

    StagedFiles staged;
    Status stagedFile = stageOutputFile(*file, staged);
    ASSERT_FALSE(stagedFile.has_value());
    EXPECT_TRUE(
        stagedFile.error().message.starts_with("fsync " + pathToUtf8(scratch / "style.qss")))
        << stagedFile.error().message;
    EXPECT_TRUE(staged.Files.empty());
    ASSERT_TRUE(putStagedFiles(folder, staged).has_value());
    EXPECT_EQ(test::readFile(scratch / "style.qss"), "old style");
    EXPECT_EQ(test::folderListing(scratch.path()), std::vector<std::string>{"style.qss"});
}
