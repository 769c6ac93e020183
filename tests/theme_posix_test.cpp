// Theme extraction on POSIX: hostile archives judged by POSIX's rules for names, links planted
// in the folder, and the modes that extracted files and folders get. (What every system reads
// alike is in theme_test.cpp, Windows' rules for names in theme_windows_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "file_modes.h"
#include "scratch.h"
#include "softphone/theme.h"
#include "theme_archives.h"
#include "zip_builder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::file;
using test::replaceAll;
using test::Tree;
using test::treeOf;
using test::ZipEntry;

// Stored modes are not applied: files and folders get what the creation mask leaves of the
// usual 0666 and 0777, whatever the archive says, and a folder without an entry of its own too.
TEST(UnzipFile, ExtractedFilesAndFoldersTakeTheCreationMaskNotTheirStoredModes) {
    test::CreationMask mask(022);
    test::ScratchFolder scratch;
    test::ZipEntry logo = file("images/logo.png", "png");
    logo.ExternalAttributes = 0100700u << 16;
    test::ZipEntry images = test::zipFolder("images/");
    images.ExternalAttributes = (040700u << 16) | 0x10;
    test::ZipEntry wide = file("empty.txt", "");
    wide.ExternalAttributes = 0100777u << 16;
    test::ZipEntry ring = file("sounds/ring.wav", "rrr");
    test::writeFile(scratch / "theme.zip", test::buildZip({images, logo, ring, wide}));

    test::StatusCapture status;
    Status result = unzipFile(scratch / "theme.zip", scratch / "dest");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(test::modeOf(scratch / "dest" / "images"), 0755u);
    EXPECT_EQ(test::modeOf(scratch / "dest" / "sounds"), 0755u);
    EXPECT_EQ(test::modeOf(scratch / "dest" / "images" / "logo.png"), 0644u);
    EXPECT_EQ(test::modeOf(scratch / "dest" / "empty.txt"), 0644u);
    EXPECT_EQ(test::modeOf(scratch / "dest" / "sounds" / "ring.wav"), 0644u);
}

// A disk that fills up while a new theme comes out (a file size limit as its stand-in, which
// binds root too, set in a child so that it binds nothing else): a logo that no longer fits
// fails the extraction, the existing logo keeps every byte, and so does the file the archive
// changed before it; nothing written beside is left.
TEST(UnzipFile, AFullDiskLeavesEveryExistingFileWhole) {
    test::ScratchFolder scratch;
    const fs::path dest = scratch / "dest";
    fs::create_directories(dest / "img");
    const Tree before = {{"img/", ""},
                         {"img/logo.svg", "<svg>" + std::string(9 * 1024, 'o') + "</svg>"},
                         {"theme.ini", "[theme]\nname=old\n"}};
    for (const auto& [name, content] : before) {
        if (!name.ends_with('/')) {
            test::writeFile(dest / name, content);
        }
    }
    test::writeFile(scratch / "theme.zip",
                    test::buildZip({file("theme.ini", "[theme]\nname=new\n"),
                                    file("img/logo.svg", std::string(400 * 1024, 'n'))}));

    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        test::StatusCapture status;
        Status result = unzipFile(scratch / "theme.zip", dest);
        const std::string logo = (dest / "img" / "logo.svg").string();
        ::_exit(!result && result.error().message == "failed to copy contents to " + logo +
                                                         ": write " + logo + ": file too large"
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the logo should fail with \"file too large\"";
    EXPECT_EQ(treeOf(dest), before);
}

void plantFolderLink(const fs::path& root) {
    fs::create_directory_symlink(root / "outside", root / "dest" / "link");
}

// Names that only POSIX's rules read as they are (absolute names, drive letters, backslashes, a
// NUL) and links planted in the folder: nothing lands outside the destination folder, and a
// failure ends with its step's error text.
TEST(UnzipFile, ArchiveHostileUnderPosixRulesNeverWritesOutsideTheFolder) {
    using test::archiveOf;
    std::vector<test::ArchiveCase> cases;
    // An absolute name is rooted at the folder, even one that names the folder outside.
    cases.push_back({"absoluteName",
                     [](const fs::path& root) {
                         return archiveOf({file((root / "outside" / "evil.txt").string(), "x")});
                     },
                     nullptr,
                     "",
                     {},
                     [](const fs::path& dest) {
                         fs::path outside = dest.parent_path() / "outside" / "evil.txt";
                         EXPECT_EQ(test::readFile(dest / outside.relative_path()), "x");
                     }});
    cases.push_back({"driveLetter",
                     [](const fs::path&) { return archiveOf({file("C:/evil.txt", "x")}); },
                     nullptr,
                     "",
                     {{"C:/", ""}, {"C:/evil.txt", "x"}},
                     nullptr});
    // On POSIX a backslash is part of the name.
    cases.push_back({"backslashes",
                     [](const fs::path&) { return archiveOf({file("..\\..\\evil.txt", "x")}); },
                     nullptr,
                     "",
                     {{"..\\..\\evil.txt", "x"}},
                     nullptr});
    // The reader turns a NUL in a name into a blank, so a name cut short at the NUL never hides
    // the climb after it.
    cases.push_back(
        {"nulInName",
         [](const fs::path&) { return archiveOf({file("safe.txt\0/../../evil.txt"s, "x")}); },
         nullptr,
         "refusing entry \"safe.txt /../../evil.txt\": it would land outside {dest}",
         {},
         nullptr});
    cases.push_back({"plantedFolderLink",
                     [](const fs::path&) {
                         return archiveOf({file("link/evil.txt", "x"), file("after.txt", "y")});
                     },
                     plantFolderLink,
                     "failed to create file {dest}/link/evil.txt: open {dest}/link: a symbolic "
                     "link, which is never followed",
                     {{"link", "-> {root}/outside"}},
                     nullptr});
    cases.push_back({"plantedFileLink",
                     [](const fs::path&) { return archiveOf({file("planted.txt", "x")}); },
                     [](const fs::path& root) {
                         fs::create_symlink(root / "outside" / "secret.txt",
                                            root / "dest" / "planted.txt");
                     },
                     "failed to create file {dest}/planted.txt: open {dest}/planted.txt: a "
                     "symbolic link, which is never followed",
                     {{"planted.txt", "-> {root}/outside/secret.txt"}},
                     nullptr});
    cases.push_back({"folderEntryThroughLink",
                     [](const fs::path&) {
                         return archiveOf({test::zipFolder("link/sub/"), file("after.txt", "y")});
                     },
                     plantFolderLink,
                     "",
                     {{"link", "-> {root}/outside"}, {"after.txt", "y"}},
                     nullptr});
    test::expectExtractions(cases);
}

}  // namespace
}  // namespace tolvane
