// Theme extraction on POSIX: hostile archives judged by POSIX's rules for names, links planted
// in the folder, and the modes that extracted files and folders get. (Windows' rules for names
// are tested through the extraction unit, on both systems.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "file_modes.h"
#include "scratch.h"
#include "theme.h"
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

struct ArchiveCase {
    const char* name;
    std::function<std::string(const fs::path& root)> archive;
    // Things already in the destination folder before the extraction.
    std::function<void(const fs::path& root)> plant;
    // Empty for success. "{dest}" and "{root}" stand for the folders of the test.
    std::string error;
    Tree files;  // the destination folder afterwards, unless `check` looks at it instead
    std::function<void(const fs::path& dest)> check;
};

void plantFolderLink(const fs::path& root) {
    fs::create_directory_symlink(root / "outside", root / "dest" / "link");
}

std::string archiveOf(std::vector<ZipEntry> entries) {
    return test::buildZip(entries);
}

// Names that climb, absolute names, drive letters, backslashes, NUL, lying headers, unknown
// methods, a truncated archive, many entries, huge expansion and links planted in the folder:
// whatever the archive holds, nothing lands outside the destination folder, and a failure ends
// with its step's error text.
TEST(UnzipFile, HostileArchiveNeverWritesOutsideTheFolder) {
    const std::string thousandQ(1000, 'q');
    std::vector<ArchiveCase> cases;
    cases.push_back({"climbingName",
                     [](const fs::path&) {
                         return archiveOf({file("first.txt", "first"), file("../evil.txt", "x")});
                     },
                     nullptr,
                     "refusing entry \"../evil.txt\": it would land outside {dest}",
                     {{"first.txt", "first"}},
                     nullptr});
    cases.push_back(
        {"climbingDeep",
         [](const fs::path&) { return archiveOf({file("a/b/../../../../evil.txt", "x")}); },
         nullptr,
         "refusing entry \"a/b/../../../../evil.txt\": it would land outside {dest}",
         {},
         nullptr});
    cases.push_back({"climbingOutAndBackIn",
                     [](const fs::path&) { return archiveOf({file("../dest/back.txt", "back")}); },
                     nullptr,
                     "",
                     {{"back.txt", "back"}},
                     nullptr});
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
    cases.push_back({"emptyParts",
                     [](const fs::path&) { return archiveOf({file("a//./b.txt", "b")}); },
                     nullptr,
                     "",
                     {{"a/", ""}, {"a/b.txt", "b"}},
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
    cases.push_back({"crcMismatch",
                     [](const fs::path&) {
                         ZipEntry entry = file("c.txt", "content");
                         entry.Crc = 0xdeadbeef;
                         return archiveOf({entry, file("after.txt", "never")});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/c.txt: CRC error",
                     {{"c.txt", "content"}},
                     nullptr});
    cases.push_back({"corruptDeflateData",
                     [](const fs::path&) {
                         ZipEntry entry = file("bad.txt", "the text it claims to hold");
                         entry.Packed = "\xff\xff\xff\xff not deflate at all";
                         return archiveOf({entry});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/bad.txt: compressed data invalid",
                     {{"bad.txt", ""}},
                     nullptr});
    cases.push_back({"deflateDataCutShort",
                     [&](const fs::path&) {
                         std::string text;
                         for (int i = 0; text.size() < 300000; ++i) {
                             text += std::to_string(i * 7919) + " ";
                         }
                         ZipEntry entry = file("short.txt", text);
                         std::string packed = test::rawDeflate(text);
                         entry.Packed = packed.substr(0, packed.size() / 2);
                         return archiveOf({entry});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/short.txt: the compressed data ends early",
                     {},
                     [](const fs::path& dest) {
                         // What came out before the data ran out stays.
                         std::string written = test::readFile(dest / "short.txt");
                         EXPECT_GT(written.size(), 0u);
                         EXPECT_TRUE(written.starts_with("0 7919 15838 "));
                     }});
    cases.push_back({"truncatedArchive",
                     [](const fs::path&) {
                         std::string whole =
                             archiveOf({file("a.txt", std::string(5000, 'a')), file("b.txt", "b")});
                         return whole.substr(0, whole.size() / 2);
                     },
                     nullptr,
                     "failed to open zip file: not a zip archive",
                     {},
                     nullptr});
    cases.push_back({"unknownMethod",
                     [](const fs::path&) {
                         ZipEntry entry = file("bz.txt", "BZh91AY&SY");
                         entry.Method = 12;
                         return archiveOf({entry});
                     },
                     [](const fs::path& root) { test::writeFile(root / "dest" / "bz.txt", "old"); },
                     "failed to open file in zip bz.txt: unsupported compression method 12",
                     {{"bz.txt", ""}},
                     nullptr});
    cases.push_back({"sizeTooSmall",
                     [&](const fs::path&) {
                         ZipEntry entry = file("s.txt", thousandQ);
                         entry.Size = 3;
                         return archiveOf({entry});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/s.txt: the entry holds more than the 3 "
                     "bytes its header states",
                     {{"s.txt", "qqq"}},
                     nullptr});
    cases.push_back({"sizeTooLarge",
                     [&](const fs::path&) {
                         ZipEntry entry = file("s.txt", thousandQ);
                         entry.Size = 5000;
                         entry.DataDescriptor = true;
                         return archiveOf({entry});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/s.txt: the entry ends after 1000 bytes, "
                     "short of the 5000 its header states",
                     {{"s.txt", thousandQ}},
                     nullptr});
    cases.push_back({"twentyThousandTinyEntries",
                     [](const fs::path&) {
                         std::vector<ZipEntry> entries;
                         for (int i = 0; i < 20000; ++i) {
                             ZipEntry entry = file("tiny/" + std::to_string(i), std::to_string(i));
                             entry.Method = 0;
                             entries.push_back(std::move(entry));
                         }
                         return archiveOf(entries);
                     },
                     nullptr,
                     "",
                     {},
                     [](const fs::path& dest) {
                         std::size_t count = 0;
                         for (const auto& entry : fs::directory_iterator(dest / "tiny")) {
                             ++count;
                             EXPECT_EQ(test::readFile(entry.path()),
                                       entry.path().filename().string());
                         }
                         EXPECT_EQ(count, 20000u);
                     }});
    cases.push_back(
        {"thousandfoldExpansion",
         [](const fs::path&) {
             std::string archive = archiveOf({file("zeros.bin", std::string(20'000'000, '\0'))});
             EXPECT_LT(archive.size() * 1000, 20'000'000u);
             return archive;
         },
         nullptr,
         "",
         {},
         [](const fs::path& dest) {
             EXPECT_EQ(fs::file_size(dest / "zeros.bin"), 20'000'000u);
             EXPECT_EQ(test::readFile(dest / "zeros.bin"), std::string(20'000'000, '\0'));
         }});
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
    cases.push_back({"plantedHardLink",
                     [](const fs::path&) { return archiveOf({file("hard.txt", "x")}); },
                     [](const fs::path& root) {
                         fs::create_hard_link(root / "outside" / "secret.txt",
                                              root / "dest" / "hard.txt");
                     },
                     "failed to create file {dest}/hard.txt: open {dest}/hard.txt: the file has "
                     "other hard links",
                     {{"hard.txt", "secret"}},
                     nullptr});
    // A link entry becomes a plain file, so a later entry cannot go through it.
    cases.push_back({"linkEntryThenEntryThroughIt",
                     [](const fs::path& root) {
                         ZipEntry link = file("shortcut", (root / "outside").string());
                         link.Method = 0;
                         link.ExternalAttributes = 0120777u << 16;
                         return archiveOf({link, file("shortcut/evil.txt", "x")});
                     },
                     nullptr,
                     "failed to create file {dest}/shortcut/evil.txt: open {dest}/shortcut: not "
                     "a directory",
                     {{"shortcut", "{root}/outside"}},
                     nullptr});
    cases.push_back({"entryNamesTheFolderItself",
                     [](const fs::path&) { return archiveOf({file("sub/..", "x")}); },
                     nullptr,
                     "failed to create file {dest}: open {dest}: is a directory",
                     {},
                     nullptr});

    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder scratch;
        const fs::path root = scratch.path();
        const fs::path dest = root / "dest";
        fs::create_directories(dest);
        fs::create_directories(root / "outside");
        test::writeFile(root / "outside" / "secret.txt", "secret");
        if (c.plant) {
            c.plant(root);
        }
        test::writeFile(root / "theme.zip", c.archive(root));

        test::StatusCapture status;
        Status result = unzipFile(root / "theme.zip", dest);
        auto fill = [&](const std::string& text) {
            return replaceAll(replaceAll(text, "{dest}", dest.string()), "{root}", root.string());
        };
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message;
        } else if (result.has_value()) {
            ADD_FAILURE() << "no error, expected: " << fill(c.error);
        } else {
            EXPECT_EQ(result.error().message, fill(c.error));
        }
        if (c.check) {
            c.check(dest);
        } else {
            Tree expected;
            for (const auto& [name, content] : c.files) {
                expected[name] = fill(content);
            }
            EXPECT_EQ(treeOf(dest), expected);
        }
        EXPECT_EQ(treeOf(root / "outside"), (Tree{{"secret.txt", "secret"}}));
        std::vector<std::string> top;
        for (const auto& entry : fs::directory_iterator(root)) {
            top.push_back(entry.path().filename().string());
        }
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"dest", "outside", "theme.zip"}));
    }
}

}  // namespace
}  // namespace tolvane
