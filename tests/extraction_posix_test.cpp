// Writing below a folder without following links, and temporary files, on POSIX systems: links,
// hard links and file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_modes.h"
#include "platform/extraction.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using test::CreationMask;
using test::modeOf;

// Exercises writing below a folder and creating temporary files against a real file system, with
// links planted where a careless writer would follow them. A file below the folder is created,
// written and then closed, and only the close puts it under its final name; dropping it unclosed
// discards it. A temporary file instead lives as long as its object. Both kinds are judged by what
// is left on disk as well as by the returned errors.
TEST(ContainedFolder, CreatesFoldersAndFilesBelowItAndNeverThroughALink) {
    // Fixes the modes expected below whatever mask the tests were started with: 0777 without 022
    // is 0755 for folders, and 0666 without 022 is 0644 for files.
    CreationMask mask(022);
    test::ScratchFolder scratch;
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside);
    test::writeFile(outside / "secret.txt", "secret");
    // The contained folder itself may be reached through a link.
    fs::create_directories(scratch / "real");
    fs::create_directory_symlink(scratch / "real", scratch / "theme");
    fs::create_directories(scratch / "real" / "dest");
    const fs::path dest = scratch / "theme" / "dest";
    fs::create_directory_symlink(outside, dest / "link");
    fs::create_symlink(outside / "secret.txt", dest / "planted.txt");
    // A hard link is no symbolic link but the same file under a second name, so writing in place
    // here would change secret.txt outside.
    fs::create_hard_link(outside / "secret.txt", dest / "hard.txt");
    test::writeFile(dest / "old.txt", "old content");

    ContainedFolder folder = containedFolder(dest);
    const std::vector<std::string> deep = {"a", "b", "c.txt"};
    auto file = createFileBelow(folder, deep);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ(file->Path, dest / "a" / "b" / "c.txt");
    ASSERT_TRUE(writeToFile(*file, "abc").has_value());
    ASSERT_TRUE(closeOutputFile(*file).has_value());
    EXPECT_EQ(test::readFile(dest / "a" / "b" / "c.txt"), "abc");
    EXPECT_EQ(modeOf(dest / "a"), 0755u);
    EXPECT_EQ(modeOf(dest / "a" / "b" / "c.txt"), 0644u);

    // An existing file keeps its content until the new one is whole and closed, and when the new
    // one goes unclosed; nothing is left beside it.
    const std::vector<std::string> old = {"old.txt"};
    file = createFileBelow(folder, old);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(writeToFile(*file, "new").has_value());
    EXPECT_EQ(test::readFile(dest / "old.txt"), "old content");
    // Assigning an empty OutputFile destroys the unclosed one, which must remove its partly
    // written file and leave old.txt alone.
    file = OutputFile();
    EXPECT_EQ(test::readFile(dest / "old.txt"), "old content");
    file = createFileBelow(folder, old);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_TRUE(writeToFile(*file, "new").has_value());
    ASSERT_TRUE(closeOutputFile(*file).has_value());
    EXPECT_EQ(test::readFile(dest / "old.txt"), "new");
    // A leftover from the dropped attempt or from either closed file would show up here as an
    // extra name.
    EXPECT_EQ(test::folderListing(dest),
              (std::vector<std::string>{"a", "hard.txt", "link", "old.txt", "planted.txt"}));

    struct Refusal {
        std::vector<std::string> parts;
        std::string error;
    };
    const std::string d = dest.string();
    // The error names the part that stopped the walk, not the whole request:
    // "link/deeper/evil.txt" is refused at "link". The c.txt used as a folder is the one written
    // above, and an empty list of parts means the folder itself.
    const std::vector<Refusal> refusals = {
        {{"link", "evil.txt"}, "open " + d + "/link: a symbolic link, which is never followed"},
        {{"link", "deeper", "evil.txt"},
         "open " + d + "/link: a symbolic link, which is never followed"},
        {{"planted.txt"}, "open " + d + "/planted.txt: a symbolic link, which is never followed"},
        {{"hard.txt"}, "open " + d + "/hard.txt: the file has other hard links"},
        {{"a", "b", "c.txt", "x"}, "open " + d + "/a/b/c.txt: not a directory"},
        {{"a"}, "open " + d + "/a: is a directory"},
        {{}, "open " + d + ": is a directory"},
    };
    for (const Refusal& r : refusals) {
        auto refused = createFileBelow(folder, r.parts);
        ASSERT_FALSE(refused.has_value()) << r.error;
        EXPECT_EQ(refused.error().message, r.error);
    }
    const std::vector<std::string> throughLink = {"link", "sub"};
    EXPECT_FALSE(createFoldersBelow(folder, throughLink).has_value());

    // After all that, the folder outside holds what it held.
    std::vector<std::string> names;
    // The recursive walk also finds folders, so a "sub" or "deeper" made through the link would be
    // listed.
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(test::readFile(outside / "secret.txt"), "secret");
    // is_symlink looks at the link itself, so this shows that a refusal neither removed nor
    // replaced it.
    EXPECT_TRUE(fs::is_symlink(dest / "link"));
    EXPECT_TRUE(fs::is_symlink(dest / "planted.txt"));
}

TEST(TemporaryFile, IsCreatedExclusivelyForTheOwnerAndRemovedWhenItGoes) {
    CreationMask mask(022);
    test::ScratchFolder scratch;
    test::writeFile(scratch / "theme-7.zip", "someone else's");
    // The target does not exist, so a check that follows links would take this name for free, and
    // opening it without exclusive creation would make the target.
    fs::create_symlink(scratch / "target", scratch / "theme-9.zip");

    // Names that exist already, a file or a link, make it draw again.
    std::vector<std::uint32_t> numbers = {7, 9, 7, 4294967295u};
    std::size_t drawn = 0;
    fs::path path;
    {
        auto file = createTemporaryFile(scratch.path(), "theme-", ".zip",
                                        [&] { return numbers.at(drawn++); });
        ASSERT_TRUE(file.has_value()) << file.error().message;
        // The path is copied out because the file object ends with this block, and its removal is
        // checked afterwards.
        path = file->File.Path;
        EXPECT_EQ(path, scratch / "theme-4294967295.zip");
        EXPECT_EQ(drawn, 4u);
        // The mask of 022 alone would still let others read the file, so 0600 shows that the mode
        // was asked for at creation.
        EXPECT_EQ(modeOf(path), 0600u);
        ASSERT_TRUE(writeToFile(file->File, "zip bytes").has_value());
        // After writing, the offset stands at 9, the end of "zip bytes"; without the rewind the
        // read would return 0.
        ASSERT_TRUE(rewindFile(file->File).has_value());
        char first = 0;
        EXPECT_EQ(::read(file->File.Descriptor, &first, 1), 1);
        EXPECT_EQ(first, 'z');
    }
    // symlink_status does not follow links, so a dangling link left at the path would count as
    // existing too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(test::readFile(scratch / "theme-7.zip"), "someone else's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "target")));

    // At most 10000 attempts.
    drawn = 0;
    // Each draw gives 7, which is always taken, so only the limit on attempts ends the loop. The
    // message shows "*" in place of the number.
    auto exhausted = createTemporaryFile(scratch.path(), "theme-", ".zip", [&] {
        ++drawn;
        return 7u;
    });
    ASSERT_FALSE(exhausted.has_value());
    EXPECT_EQ(drawn, 10000u);
    EXPECT_EQ(exhausted.error().message,
              "createtemp " + (scratch / "theme-*.zip").string() + ": file exists");

    // A missing folder must be reported as such, not as a taken name after the last attempt.
    auto missingFolder =
        createTemporaryFile(scratch / "missing", "theme-", ".zip", [] { return 1u; });
    ASSERT_FALSE(missingFolder.has_value());
    EXPECT_EQ(
        missingFolder.error().message,
        "open " + (scratch / "missing" / "theme-1.zip").string() + ": no such file or directory");
}

TEST(TemporaryFile, ComesFromTmpdirOrElseTmp) {
    {
        test::EnvironmentVariable tmpdir("TMPDIR", "/var/spool/elsewhere");
        EXPECT_EQ(temporaryFolder(), fs::path("/var/spool/elsewhere"));
    }
    {
        // An empty TMPDIR counts as unset; taken literally, it would put temporary files in the
        // current folder.
        test::EnvironmentVariable tmpdir("TMPDIR", "");
        EXPECT_EQ(temporaryFolder(), fs::path("/tmp"));
    }
    {
        test::EnvironmentVariable tmpdir("TMPDIR", nullptr);
        EXPECT_EQ(temporaryFolder(), fs::path("/tmp"));
    }
    test::ScratchFolder scratch;
    test::EnvironmentVariable tmpdir("TMPDIR", scratch.path().c_str());
    // This overload is given neither folder nor numbers: it takes the folder from TMPDIR and draws
    // for itself, so only the form of the name can be checked.
    auto file = createTemporaryFile("theme-", ".zip");
    ASSERT_TRUE(file.has_value()) << file.error().message;
    const std::string name = file->File.Path.filename().string();
    EXPECT_EQ(file->File.Path.parent_path(), scratch.path());
    EXPECT_TRUE(name.starts_with("theme-") && name.ends_with(".zip")) << name;
    // "theme-" takes 6 characters and ".zip" 4: "theme-42.zip" has 12, so two are taken from
    // position 6, giving "42".
    std::string digits = name.substr(6, name.size() - 10);
    EXPECT_FALSE(digits.empty());
    // stoull below stops quietly at the first character that is no digit, so stray ones have to be
    // caught here.
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_LE(std::stoull(digits), 4294967295ull);
}

}  // namespace
