// The theme package: extraction of real archives (well-made and hostile ones) and the download
// through the reference server on loopback.
#include "softphone/theme.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture.h"
#include "exchange/site.h"
#include "loopback_server.h"
#include "proxy_environment.h"
#include "python.h"
#include "scratch.h"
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

// Two runs over a folder that already holds files. The second run meets its own output, so
// extracting a theme again must give the same tree and the same messages as the first time.
TEST(UnzipFile, ExtractsInCentralDirectoryOrderOverwritingAndDeletingNothing) {
    test::ScratchFolder scratch;
    const fs::path dest = scratch / "dest";
    fs::create_directories(dest);
    // The old text is 48 characters and the new one 10, so writing over the old bytes without
    // cutting the file would leave a tail of 38 behind and the tree comparison would show it.
    test::writeFile(dest / "readme.txt", "an older and much longer readme than the new one");
    test::writeFile(dest / "keep.txt", "not in the archive");

    // The s suffix keeps the two NUL bytes and what follows them; a plain literal would end at the
    // first NUL. The CR LF and bare LF also show up any newline translation on the way to the
    // disk.
    ZipEntry logo = file("images/logo.png", "\x89PNG\r\n\x1a\n\0\0binary"s);
    logo.Method = 0;
    logo.ExternalAttributes = 0100700u << 16;
    ZipEntry style = file("css/style.css", "body { color: teal; }");
    // With a data descriptor, ZIP puts the checksum and sizes after the data, so this entry tests
    // that the reader can do without them in the header in front of the data.
    style.DataDescriptor = true;
    ZipEntry images = test::zipFolder("images/");
    images.ExternalAttributes = (040700u << 16) | 0x10;
    const std::vector<ZipEntry> entries = {
        file("readme.txt", "new readme"),
        images,
        logo,
        file("sounds/ring.wav", std::string(100000, 'r')),  // no entry for its folder
        style,
        file("empty.txt", ""),
    };
    // The central directory, not the order of the data, decides the order of extraction.
    test::writeFile(scratch / "theme.zip", test::buildZip(entries, {4, 0, 1, 2, 3, 5}));

    // keep.txt must survive because it is only in the folder, and sounds/ must appear although no
    // entry names it: the folder is made for the file inside it.
    const Tree expected = {
        {"css/", ""},
        {"css/style.css", "body { color: teal; }"},
        {"empty.txt", ""},
        {"images/", ""},
        {"images/logo.png", "\x89PNG\r\n\x1a\n\0\0binary"s},
        {"keep.txt", "not in the archive"},
        {"readme.txt", "new readme"},
        {"sounds/", ""},
        {"sounds/ring.wav", std::string(100000, 'r')},
    };
    for (int run = 1; run <= 2; ++run) {
        // The capture is made anew in each run, so the lines compared below belong to that run
        // alone.
        test::StatusCapture status;
        Status result = unzipFile(scratch / "theme.zip", dest);
        // The streamed text is evaluated only when the assertion fails, so error() is read only
        // when there is an error to read.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(treeOf(dest), expected) << "run " << run;
        // The order 4, 0, 1, 2, 3, 5 picks style, readme, images/, logo, ring and empty from the
        // list above. The folder entry at index 1 is made without a message, which leaves five
        // lines for six entries.
        EXPECT_EQ(status.lines, (std::vector<std::string>{
                                    "Extracting: css/style.css",
                                    "Extracting: readme.txt",
                                    "Extracting: images/logo.png",
                                    "Extracting: sounds/ring.wav",
                                    "Extracting: empty.txt",
                                }));
    }
}

// Archives that Python's zipfile writes, extracted by the applet and by zipfile itself: the two
// trees agree byte for byte. Sizes, offsets and the count go past their classic limits in the
// zip64 cases (zipfile's limits lowered to 0), so that every entry carries the zip64 extra field
// and the archive ends with the zip64 records.
TEST(UnzipFile, ExtractsWhatPythonsZipfileWritesAsZipfileDoes) {
    // The last three fields go to the script as arguments. It looks for "deflated", "folders" and
    // "zip64"; another word there selects the opposite, so "stored", "none" and "classic" work by
    // not matching.
    struct Case {
        const char* name;
        const char* method;
        const char* folders;
        const char* zip64;
    };
    const Case cases[] = {
        {"stored, folder entries", "stored", "folders", "classic"},
        {"stored, no folder entries", "stored", "none", "classic"},
        {"deflated, folder entries", "deflated", "folders", "classic"},
        {"deflated, no folder entries", "deflated", "none", "classic"},
        {"zip64, deflated, folder entries", "deflated", "folders", "zip64"},
        {"zip64, stored, no folder entries", "stored", "none", "zip64"},
    };
    const std::string script = R"(
import sys, zipfile
path, method, folders, zip64, extracted = sys.argv[1:6]
if zip64 == "zip64":
    zipfile.ZIP64_LIMIT = 0
    zipfile.ZIP_FILECOUNT_LIMIT = 0
compression = zipfile.ZIP_DEFLATED if method == "deflated" else zipfile.ZIP_STORED
files = {
    "theme.ini": b"[theme]\nname=python\n",
    "images/logo.png": bytes(range(256)) * 40,
    "images/icons/call.svg": b"<svg/>" * 3000,
    "sounds/empty.wav": b"",
    "lang/Gr\u00fc\u00dfe.txt": "hall\u00e5".encode(),
}
with zipfile.ZipFile(path, "w", compression, allowZip64=True) as archive:
    def put(name, data):
        info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
        info.compress_type = compression
        info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else 0o100644 << 16
        with archive.open(info, "w", force_zip64=zip64 == "zip64") as entry:
            entry.write(data)
    for name, data in files.items():
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folder = "/".join(parts[:i]) + "/"
            if folders == "folders" and folder not in archive.namelist():
                put(folder, b"")
        put(name, data)
with zipfile.ZipFile(path) as archive:
    archive.extractall(extracted)
)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder scratch;
        // One run both writes theme.zip and extracts it into the folder "zipfile", which becomes
        // the reference tree. The arguments must keep the order in which the script unpacks
        // sys.argv.
        test::ProcessOutcome python =
            test::runPython(script, {(scratch / "theme.zip").string(), c.method, c.folders, c.zip64,
                                     (scratch / "zipfile").string()});
        ASSERT_EQ(python.exitStatus, 0) << python.standardError;
        const Tree expected = treeOf(scratch / "zipfile");
        // Guards the comparison below: if both trees came out empty or short they could still be
        // equal. The folders are images, images/icons, sounds and lang, and they are there even
        // when the archive has no entries for them.
        ASSERT_EQ(expected.size(), 9u);  // five files and four folders

        test::StatusCapture status;
        Status result = unzipFile(scratch / "theme.zip", scratch / "applet");
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(treeOf(scratch / "applet"), expected);
    }
}

// One archive holds an entry for each way of marking a directory and for the near misses, so a
// wrong reading of the creator system or its attributes shows up as the wrong kind of file on
// disk.
TEST(UnzipFile, TellsDirectoriesByNameOrByTheAttributesOfTheirSystem) {
    // The attributes field packs two kinds into one number: the Unix mode sits in the upper 16
    // bits, hence the shifts below, and the MS-DOS bits in the lowest byte, where 0x10 means
    // directory. The system says which half counts.
    struct Case {
        const char* name;
        std::uint8_t system;
        std::uint32_t attributes;
        bool directory;
    };
    const Case cases[] = {
        {"byName/", 3, 0100644u << 16, true},
        {"msdos", 0, 0x10, true},
        {"system11", 11, 0x10, true},
        {"vfat", 14, 0x10, true},
        {"unix", 3, 040755u << 16, true},
        {"macos", 19, 040755u << 16, true},
        // Only the systems listed count, each by its own kind of attribute.
        {"system10", 10, 0x10, false},
        {"amiga", 1, 0x10, false},
        {"unixWithDosBit", 3, (0100644u << 16) | 0x10, false},
        {"msdosWithUnixType", 0, 040755u << 16, false},
        {"vfatReadOnly", 14, 0x01, false},
        // A Unix symbolic link is extracted as a file holding the link's text.
        {"unixLink", 3, 0120777u << 16, false},
    };
    std::vector<ZipEntry> entries;
    for (const Case& c : cases) {
        // Entries expected to be files carry a path that climbs out. For the unixLink case this is
        // the link's target, so if the entry were made as a real link it would point outside the
        // folder.
        ZipEntry entry = file(c.name, c.directory ? "" : "../../outside");
        entry.Method = 0;
        entry.CreatorSystem = c.system;
        entry.ExternalAttributes = c.attributes;
        entries.push_back(entry);
    }
    // Goes into a folder whose own entry has no trailing slash and is known as a directory only by
    // its attribute. Had "msdos" been made as a file, this entry could not be created.
    entries.push_back(file("msdos/inside.txt", "inside"));

    test::ScratchFolder scratch;
    const fs::path dest = scratch / "dest";
    test::writeFile(scratch / "theme.zip", test::buildZip(entries));
    test::StatusCapture status;
    Status result = unzipFile(scratch / "theme.zip", dest);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    for (const Case& c : cases) {
        const fs::path path = dest / std::string(c.name);
        // symlink_status does not follow a link, so an entry turned into a symbolic link would be
        // reported as a link and fail the check for a regular file.
        const fs::file_status kind = fs::symlink_status(path);
        if (c.directory) {
            EXPECT_TRUE(fs::is_directory(kind)) << c.name;
        } else {
            EXPECT_TRUE(fs::is_regular_file(kind)) << c.name;
            EXPECT_EQ(test::readFile(path), "../../outside") << c.name;
        }
    }
    EXPECT_EQ(test::readFile(dest / "msdos" / "inside.txt"), "inside");
    // Six of the cases are files, and msdos/inside.txt is the seventh.
    EXPECT_EQ(status.lines.size(), 7u);  // one per file entry, none for a directory
}

// The archive is opened before the destination is touched: a missing one leaves no empty folder
// behind.
TEST(UnzipFile, MissingArchiveFailsToOpen) {
    test::ScratchFolder scratch;
    Status result = unzipFile(scratch / "missing.zip", scratch / "dest");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "failed to open zip file: no such file");
    EXPECT_FALSE(fs::exists(scratch / "dest"));
}

// Names that climb, lying headers, corrupt data, unknown methods, a truncated archive, many
// entries and huge expansion: what every system reads alike. Names that only one system's rules
// read as climbing out, and links planted in the folder, are in theme_posix_test.cpp and
// theme_windows_test.cpp.
TEST(UnzipFile, HostileArchiveNeverWritesOutsideTheFolder) {
    using test::archiveOf;
    // Shared by the two cases with a false size. Its real length of 1000 is also the number in the
    // sizeTooLarge message, so the two must change together.
    const std::string thousandQ(1000, 'q');
    // Each case gives, in this order, a name, a function that builds the archive, one that
    // prepares the folder beforehand or nullptr, the expected error (empty for success), the
    // expected tree, and an extra check of the destination or nullptr. Where a check is given, the
    // tree is left empty and the check looks at the files itself.
    std::vector<test::ArchiveCase> cases;
    cases.push_back({"climbingName",
                     [](const fs::path&) {
                         // first.txt is harmless and comes first, yet it must not show up either:
                         // a refusal further on also undoes the entries ahead of it.
                         return archiveOf({file("first.txt", "first"), file("../evil.txt", "x")});
                     },
                     nullptr,
                     "refusing entry \"../evil.txt\": it would land outside {dest}",
                     {},  // nothing of an archive that fails is put in place
                     nullptr});
    // Two folders down and four steps up end two levels above the destination. The parts have to
    // be counted through to the end, since the name starts out inside the folder.
    cases.push_back(
        {"climbingDeep",
         [](const fs::path&) { return archiveOf({file("a/b/../../../../evil.txt", "x")}); },
         nullptr,
         "refusing entry \"a/b/../../../../evil.txt\": it would land outside {dest}",
         {},
         nullptr});
    // A name is judged by where it ends, not by whether it contains "..". This one leaves the
    // folder and comes back through its name, "dest", so it lands at back.txt and is extracted.
    cases.push_back({"climbingOutAndBackIn",
                     [](const fs::path&) { return archiveOf({file("../dest/back.txt", "back")}); },
                     nullptr,
                     "",
                     {{"back.txt", "back"}},
                     nullptr});
    // Empty parts and "." parts drop out, so a//./b.txt is written as a/b.txt.
    cases.push_back({"emptyParts",
                     [](const fs::path&) { return archiveOf({file("a//./b.txt", "b")}); },
                     nullptr,
                     "",
                     {{"a/", ""}, {"a/b.txt", "b"}},
                     nullptr});
    cases.push_back({"crcMismatch",
                     [](const fs::path&) {
                         ZipEntry entry = file("c.txt", "content");
                         // The data is intact and only the stated checksum is wrong, which can be
                         // known only once the whole entry has been read. c.txt must therefore not
                         // be put in place before that point.
                         entry.Crc = 0xdeadbeef;
                         return archiveOf({entry, file("after.txt", "never")});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/c.txt: CRC error",
                     {},
                     nullptr});
    cases.push_back({"corruptDeflateData",
                     [](const fs::path&) {
                         ZipEntry entry = file("bad.txt", "the text it claims to hold");
                         entry.Packed = "\xff\xff\xff\xff not deflate at all";
                         return archiveOf({entry});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/bad.txt: compressed data invalid",
                     {},
                     nullptr});
    cases.push_back(
        {"deflateDataCutShort",
         [&](const fs::path&) {
             // Ever-changing numbers keep the text from shrinking to almost nothing, so half of
             // the packed stream still inflates to plenty of output before it breaks off. The loop
             // ends after about 31,000 numbers, and the largest product, near 249 million, fits an
             // int.
             std::string text;
             for (int i = 0; text.size() < 300000; ++i) {
                 text += std::to_string(i * 7919) + " ";
             }
             ZipEntry entry = file("short.txt", text);
             std::string packed = test::rawDeflate(text);
             // The half that is kept is valid deflate data, so the failure comes from the missing
             // end rather than from a bad block. By then part of the new text has been produced,
             // and the old short.txt must still be whole.
             entry.Packed = packed.substr(0, packed.size() / 2);
             return archiveOf({entry});
         },
         [](const fs::path& root) { test::writeFile(root / "dest" / "short.txt", "old"); },
         "failed to copy contents to {dest}/short.txt: the compressed data ends early",
         {{"short.txt", "old"}},
         nullptr});
    cases.push_back({"truncatedArchive",
                     [](const fs::path&) {
                         std::string whole =
                             archiveOf({file("a.txt", std::string(5000, 'a')), file("b.txt", "b")});
                         // A ZIP archive is found through the record at its very end. Cutting off
                         // the second half removes that record, so the file no longer counts as an
                         // archive at all.
                         return whole.substr(0, whole.size() / 2);
                     },
                     nullptr,
                     "failed to open zip file: not a zip archive",
                     {},
                     nullptr});
    cases.push_back({"unknownMethod",
                     [](const fs::path&) {
                         ZipEntry entry = file("bz.txt", "BZh91AY&SY");
                         // The method is refused when the entry is opened, before any data is
                         // copied, so the message names the entry and not a path in the
                         // destination. The old bz.txt stays as it was.
                         entry.Method = 12;
                         return archiveOf({entry});
                     },
                     [](const fs::path& root) { test::writeFile(root / "dest" / "bz.txt", "old"); },
                     "failed to open file in zip bz.txt: unsupported compression method 12",
                     {{"bz.txt", "old"}},
                     nullptr});
    cases.push_back({"sizeTooSmall",
                     [&](const fs::path&) {
                         ZipEntry entry = file("s.txt", thousandQ);
                         // The size limits are judged on stated sizes, so a stated size has to
                         // bind: an entry that states 3 bytes and inflates to 1000 must fail, or a
                         // small number in the header would get round the limits.
                         entry.Size = 3;
                         return archiveOf({entry});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/s.txt: the entry holds more than the 3 "
                     "bytes its header states",
                     {},
                     nullptr});
    cases.push_back({"sizeTooLarge",
                     [&](const fs::path&) {
                         ZipEntry entry = file("s.txt", thousandQ);
                         // The stream itself inflates without error to 1000 bytes; the shortfall
                         // shows only when the total is held against the stated 5000.
                         entry.Size = 5000;
                         entry.DataDescriptor = true;
                         return archiveOf({entry});
                     },
                     nullptr,
                     "failed to copy contents to {dest}/s.txt: the entry ends after 1000 bytes, "
                     "short of the 5000 its header states",
                     {},
                     nullptr});
    // The same code reads the directory and makes the files on both systems; under Wine each
    // file made costs a round trip to its server (about 100 seconds for these), so the count is
    // tried where files are cheap.
    cases.push_back({"twentyThousandTinyEntries",
                     [](const fs::path&) {
                         std::vector<ZipEntry> entries;
                         for (int i = 0; i < 20000; ++i) {
                             // Each file holds its own number as text, so the check below can
                             // compare name and content and would notice two entries that were
                             // mixed up.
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
                         // The count is needed because the loop alone would pass on a folder with
                         // files missing: it compares only the files it finds.
                         std::size_t count = 0;
                         for (const auto& entry : fs::directory_iterator(dest / "tiny")) {
                             ++count;
                             EXPECT_EQ(test::readFile(entry.path()),
                                       entry.path().filename().string());
                         }
                         EXPECT_EQ(count, 20000u);
                     },
                     true});
    cases.push_back(
        {"thousandfoldExpansion",
         [](const fs::path&) {
             std::string archive = archiveOf({file("zeros.bin", std::string(20'000'000, '\0'))});
             // Holds the archive below 20,000 bytes, so the case really is a thousandfold
             // expansion. Deflate reaches at most about 1032 to 1, which puts 20 million zeros
             // near 19,400 bytes and leaves only a few hundred for the headers.
             EXPECT_LT(archive.size() * 1000, 20'000'000u);
             return archive;
         },
         nullptr,
         "",
         {},
         [](const fs::path& dest) {
             // The size is compared first because a difference there prints two short numbers,
             // while the comparison of contents below deals with 20 MB strings.
             EXPECT_EQ(fs::file_size(dest / "zeros.bin"), 20'000'000u);
             EXPECT_EQ(test::readFile(dest / "zeros.bin"), std::string(20'000'000, '\0'));
         }});
    cases.push_back({"plantedHardLink",
                     [](const fs::path&) { return archiveOf({file("hard.txt", "x")}); },
                     [](const fs::path& root) {
                         // Both names now stand for the same file, so writing to dest/hard.txt in
                         // place would change outside/secret.txt too. The expected tree still
                         // shows "secret" under the planted name.
                         fs::create_hard_link(root / "outside" / "secret.txt",
                                              root / "dest" / "hard.txt");
                     },
                     "failed to create file {dest}/hard.txt: open {dest}/hard.txt: the file has "
                     "other hard links",
                     {{"hard.txt", "secret"}},
                     nullptr});
    // A Unix link entry becomes a plain file, so a later entry cannot go through it.
    cases.push_back({"linkEntryThenEntryThroughIt",
                     [](const fs::path& root) {
                         // The entry's text is the full path of the folder outside. As a real link
                         // it would carry shortcut/evil.txt there; as a plain file it blocks the
                         // second entry, and the whole extraction fails without leaving shortcut
                         // behind.
                         ZipEntry link = file("shortcut", (root / "outside").string());
                         link.Method = 0;
                         link.ExternalAttributes = 0120777u << 16;
                         return archiveOf({link, file("shortcut/evil.txt", "x")});
                     },
                     nullptr,
                     "failed to create file {dest}/shortcut/evil.txt: open {dest}/shortcut: not "
                     "a directory",
                     {},
                     nullptr});
    // "sub/.." comes out as the destination folder itself. That is not outside, so the name is not
    // refused as climbing; it fails when the folder is opened as if it were a file.
    cases.push_back({"entryNamesTheFolderItself",
                     [](const fs::path&) { return archiveOf({file("sub/..", "x")}); },
                     nullptr,
                     "failed to create file {dest}: open {dest}: is a directory",
                     {},
                     nullptr});
    test::expectExtractions(cases);
}

// An archive over a limit is refused before anything is written, so the theme keeps its old
// files. The limits are judged on the sizes the archive states, so small archives that state
// large sizes test the real limits: an entry of 2 GiB, three of 400 MiB, more entries than
// allowed.
TEST(UnzipFile, AnArchiveOverALimitLeavesTheOldTheme) {
    // Makes an entry whose content is one byte but whose header states the given size. The
    // extraction has to refuse it on that number, before it finds out that the data is shorter.
    auto stating = [](std::string name, std::uint32_t size) {
        ZipEntry entry = file(std::move(name), "x");
        entry.Size = size;
        return entry;
    };
    auto plantOld = [](const fs::path& root) {
        test::writeFile(root / "dest" / "style.qss", "old");
    };
    const Tree old = {{"style.qss", "old"}};
    std::vector<test::ArchiveCase> cases;
    cases.push_back(
        {"entryOverTheLimit",
         [&](const fs::path&) {
             // 0x80000000 is 2^31 bytes, the 2 GiB of the message. first.txt is within the limits
             // and ahead of it, but must not appear in the tree, because the sizes are checked
             // before the first write.
             return test::archiveOf({file("first.txt", "first"), stating("big.bin", 0x80000000u)});
         },
         plantOld,
         "entry \"big.bin\" inflates to 2 GiB, more than the limit of 1 GiB for one "
         "entry",
         old, nullptr});
    cases.push_back(
        {"extractionOverTheLimit",
         [&](const fs::path&) {
             // Each entry is below the 1 GiB allowed for one, and two make 800 MiB, which still
             // fits. The third brings the sum to 1200 MiB, over 1024, so only the limit for the
             // whole theme can refuse this archive.
             return test::archiveOf({stating("a.bin", 400u << 20), stating("b.bin", 400u << 20),
                                     stating("c.bin", 400u << 20)});
         },
         plantOld, "the entries inflate to more than the limit of 1 GiB for a whole theme", old,
         nullptr});
    cases.push_back({"tooManyEntries",
                     [](const fs::path&) {
                         std::vector<ZipEntry> entries;
                         // The <= makes 50001 entries, one more than allowed. They are empty, so
                         // neither size limit can be what refuses them.
                         for (int i = 0; i <= 50000; ++i) {
                             ZipEntry entry = file("icons/" + std::to_string(i) + ".svg", "");
                             entry.Method = 0;
                             entries.push_back(std::move(entry));
                         }
                         return test::archiveOf(entries);
                     },
                     plantOld, "the archive holds 50001 entries, more than the limit of 50000", old,
                     nullptr});
    test::expectExtractions(cases);
}

// Proxies from the machine's environment must not reach these tests.
class DownloadTest : public test::LoopbackTest {};

// One way a download can go: what the server offers, what is broken beforehand, and the error,
// messages and folders expected afterwards.
struct DownloadCase {
    const char* name;
    std::string fileName;
    std::string served;  // the body of data/theme/<fileName>; empty: no such file
    bool serverGone;
    bool programFolderMissing;
    std::string error;  // empty: success
    // {base} is the server's address, {dest} the theme folder, {tmp} the temporary folder.
    std::vector<std::string> statusLines;
    // Used in two places: before the download it decides whether the temporary folder exists, and
    // afterwards whether the theme folder and its "Using theme-path" line are expected. It is also
    // true for downloads that fail once the folder has been made, such as notAZip.
    bool themeFolderMade;
    std::uint64_t archiveLimit = 0;  // 0: the client's own
};

// Each case gets its own scratch folder, server and client, so stopping the server or lowering a
// limit in one case has no effect on the next. The download then runs with its standard output and
// its status lines captured, and both are compared with the table.
TEST_F(DownloadTest, EachWayADownloadCanGo) {
    const std::string archive =
        test::buildZip({file("colors.css", "a { color: red; }"), file("img/bg.png", "png")});
    const Tree extracted = {
        {"colors.css", "a { color: red; }"}, {"img/", ""}, {"img/bg.png", "png"}};
    const std::vector<DownloadCase> cases = {
        {"ok",
         "blue.zip",
         archive,
         false,
         false,
         "",
         {"Requesting download of: {base}/theme/blue.zip", "Succesfully downloaded new theme",
          "Successfully saved theme to temporary location: {tmp}/theme-*.zip",
          "Extracting: colors.css", "Extracting: img/bg.png",
          "Successfully extracted theme to: {dest}"},
         true},
        {"notFound",
         "missing.zip",
         "",
         false,
         false,
         "failed to download theme zip, received non-200 status: 404",
         {"Requesting download of: {base}/theme/missing.zip"},
         false},
        {"notAZip",
         "junk.zip",
         "<html>this is no archive</html>",
         false,
         false,
         "failed to unzip theme: failed to open zip file: not a zip archive",
         {"Requesting download of: {base}/theme/junk.zip", "Succesfully downloaded new theme",
          "Successfully saved theme to temporary location: {tmp}/theme-*.zip"},
         true},
        {"noAnswer",
         "blue.zip",
         archive,
         true,
         false,
         "failed to download theme zip: Get \"{base}/theme/blue.zip\": *",
         {"Requesting download of: {base}/theme/blue.zip"},
         false},
        // Lowered to stay cheap: a download over it ends as it arrives, nothing is extracted.
        {"archiveOverTheLimit",
         "blue.zip",
         archive,
         false,
         false,
         "failed to download theme zip: the theme archive is larger than its limit of 100 bytes",
         {"Requesting download of: {base}/theme/blue.zip", "Succesfully downloaded new theme"},
         true,
         100},
        {"noProgramFolder",
         "blue.zip",
         archive,
         false,
         true,
         "",
         {"Requesting download of: {base}/theme/blue.zip", "Succesfully downloaded new theme",
          std::string(noProgramFolderMessage)},
         false},
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder scratch;
        const fs::path temporary = scratch / "tmp";
        const fs::path program = scratch / "program";
        // Where no temporary file may be made, there is no folder to make one in: an attempt
        // would fail the download.
        if (c.themeFolderMade) {
            fs::create_directories(temporary);
        }
        fs::create_directories(program);
        auto server = test::startLoopbackServer();
        if (!c.served.empty()) {
            test::writeFile(server->data() / "theme" / c.fileName, c.served);
        }
        HttpClient client = makeHttpClient(server->Certificates.CABundle.string());
        if (c.archiveLimit != 0) {
            client.Limits.ThemeArchiveBytes = c.archiveLimit;
        }
        Site site{test::loopbackName + ":" + std::to_string(server->port()), client, program};
        if (c.programFolderMissing) {
            // Only the lookup fails here. The program folder still exists on disk, which lets the
            // last check of the loop confirm that nothing was written into it.
            site.ProgramFolder = std::unexpected(makeError("no executable"));
        }
        if (c.serverGone) {
            // Stopped only once it serves: a stop before its loop has started would wait forever.
            HttpClient warmUp = makeHttpClient(server->Certificates.CABundle.string());
            // It only matters that an answer arrives, whatever its status: none.zip is not on the
            // server, and a 404 also proves that the server is running.
            ASSERT_TRUE(httpGet(warmUp, server->Base + "/theme/none.zip").has_value());
            server->Server->stop();
        }
        ResponseData answer;
        answer.Theme.Version = "2";
        answer.Theme.File = c.fileName;

        test::StatusCapture status;
        // Declared outside the lambda because stdoutLinesOf hands back the printed lines, so the
        // download's own result has to be carried out by reference.
        Status result;
        std::vector<std::string> printed = test::stdoutLinesOf([&] {
            // Set after the server made its own scratch folder and the capture its file, so
            // that only the download uses it (GetTempPath reads TMP first).
            test::EnvironmentVariable tmpdir(isWindows ? "TMP" : "TMPDIR",
                                             temporary.string().c_str());
            result = downloadAndUnzipTheme(site, answer);
        });

        const fs::path dest = program / "theme" / "V-IzidaDuvevo";
        // "{tmp}/" has to be replaced before the bare "{tmp}". The other way round the slash would
        // stay in the text and, on Windows, not match the separator in the applet's message.
        auto fill = [&](const std::string& text) {
            std::string filled = replaceAll(text, "{base}", server->Base);
            filled = replaceAll(filled, "{dest}", dest.string());
            // The applet joins the file's name to the folder with the system's separator.
            filled = replaceAll(filled, "{tmp}/", (temporary / "").string());
            return replaceAll(filled, "{tmp}", temporary.string());
        };
        // A "*" stands for whatever the line holds from there on up to the suffix after it.
        auto matches = [](const std::string& line, const std::string& pattern) {
            std::size_t star = pattern.find('*');
            if (star == std::string::npos) {
                return line == pattern;
            }
            std::string suffix = pattern.substr(star + 1);
            // The length check keeps prefix and suffix from sharing characters: for the pattern
            // "ab*b" the line "ab" starts with "ab" and ends with "b", but its 2 characters are
            // fewer than the 3 required. When the star comes last, as in noAnswer, the suffix is
            // empty and any ending matches.
            return line.size() >= pattern.size() - 1 && line.starts_with(pattern.substr(0, star)) &&
                   line.ends_with(suffix);
        };
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message;
        } else if (result.has_value()) {
            // A separate branch, because error() must not be read from a result that succeeded.
            // The failure does not end the test, so the messages and folders below are still
            // compared.
            ADD_FAILURE() << "no error, expected: " << fill(c.error);
        } else {
            EXPECT_TRUE(matches(result.error().message, fill(c.error))) << result.error().message;
        }
        EXPECT_EQ(status.lines.size(), c.statusLines.size())
            << testing::PrintToString(status.lines);
        // Runs to the shorter of the two lists, since a differing count has only been reported
        // above and the test goes on. The lines both lists have are still compared without reading
        // past either end.
        for (std::size_t i = 0; i < std::min(status.lines.size(), c.statusLines.size()); ++i) {
            EXPECT_TRUE(matches(status.lines[i], fill(c.statusLines[i]))) << status.lines[i];
        }
        bool usedThemePath = std::find(printed.begin(), printed.end(),
                                       "Using theme-path: " + dest.string()) != printed.end();
        EXPECT_EQ(usedThemePath, c.themeFolderMade);
        EXPECT_EQ(fs::exists(dest), c.themeFolderMade);
        // The name is a const char*, so one side is made a std::string to compare the text and not
        // the two addresses.
        if (c.name == std::string("ok")) {
            EXPECT_EQ(treeOf(dest), extracted);
        }
        if (c.name == std::string("archiveOverTheLimit")) {
            // The folder was made before the limit cut the download off, so it exists but must be
            // empty.
            EXPECT_EQ(treeOf(dest), Tree{});
        }
        // The temporary file is gone on every way out.
        if (c.themeFolderMade) {
            // is_empty throws when the path does not exist, so this runs only in the cases for
            // which the temporary folder was created above.
            EXPECT_TRUE(fs::is_empty(temporary));
        }
        // The program folder started out empty, so anything in it comes from the download:
        // something must be there when the theme folder was expected, and nothing at all
        // otherwise.
        EXPECT_EQ(treeOf(program).empty(), !c.themeFolderMade);
    }
}

}  // namespace
}  // namespace tolvane
