// Key-value text, the two file locations, loading, the move from the older location, saving.
#include "sealing/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "config_record.h"
#include "platform/system.h"
#include "scratch.h"
#include "sealing.h"
#include "sealing/encryption.h"

using namespace tolvane;
using tolvane::test::EnvironmentVariable;
using tolvane::test::readFile;
using tolvane::test::sameRecord;
using tolvane::test::ScratchFolder;
using tolvane::test::writeFile;
namespace fs = std::filesystem;

namespace {

// The five values that the file stores, joined by "|" in a fixed order, so one text can stand for
// a record: "|1001|||" has just a user name. Folder is left out because the file does not hold it.
std::string fields(const Config& c) {
    return c.Domain + "|" + c.SipUsername + "|" + c.SipPassword + "|" + c.ThemeVersion + "|" +
           c.LanguageVersion;
}

// Every character the reader trims, as UTF-8: the Unicode White_Space set.
const std::string_view whiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// Look-alikes the reader keeps: not White_Space, or not UTF-8 at all.
const std::string_view notWhiteSpace[] = {
    "\u200b",  // zero width space
    "\u180e",  // Mongolian vowel separator (White_Space no longer)
    "\ufeff",  // byte order mark
    "\xa0",    // a no-break space in Latin-1
    "\x85",    // NEL in Latin-1
    "\xc2",    // the first byte of a no-break space alone
    std::string_view("\0", 1),
};

// Gives a reference, so tests can set a field as well as read it by its key. A name that matches
// none of the four comparisons gives LanguageVersion.
std::string& fieldOf(Config& config, std::string_view key) {
    if (key == "domain") {
        return config.Domain;
    }
    if (key == "user") {
        return config.SipUsername;
    }
    if (key == "password") {
        return config.SipPassword;
    }
    if (key == "themeversion") {
        return config.ThemeVersion;
    }
    return config.LanguageVersion;
}

// A value as the reader keeps it, worked out from the lists above rather than by the reader:
// White_Space taken off both ends, nothing else changed.
std::string trimmed(std::string value) {
    // Goes round until a pass cuts nothing, because taking off one character can uncover another
    // that the list has already passed. With a blank, a tab and "x", the first pass tries the tab
    // in vain, then cuts the blank; the second cuts the tab; the third ends the loop.
    for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view space : whiteSpace) {
            if (value.starts_with(space)) {
                value.erase(0, space.size());
                cut = true;
            }
            if (value.ends_with(space)) {
                value.erase(value.size() - space.size());
                cut = true;
            }
        }
    }
    return value;
}

const std::string_view credentialKeys[] = {"domain", "user", "password"};
const std::string_view versionKeys[] = {"themeversion", "languageversion"};

}  // namespace

TEST(KeyValueText, ReadsLenientText) {
    struct Case {
        std::string_view content;
        std::string_view fields;
    };
    // Expected texts are in the order of fields(). The cases show that a line is split at its
    // first "=" ("password==x=y=" gives "=x=y="), that blanks round key and value go, that the
    // later of two equal keys wins and that the order of lines does not matter.
    const Case cases[] = {
        {"", "||||"},
        {"\n \n\t\n", "||||"},
        {"domain=a\nuser=b\npassword=c\nthemeversion=d\nlanguageversion=e\n", "a|b|c|d|e"},
        {"domain=a\r\nuser=b\r\npassword=c\r\nthemeversion=d\r\nlanguageversion=e\r\n",
         "a|b|c|d|e"},
        {"  user \t=  1001  ", "|1001|||"},
        {"password==x=y=", "||=x=y=||"},
        {"domain=first\ndomain=second", "second||||"},
        {"languageversion=2\n\n\nthemeversion=1", "|||1|2"},
        {"password=ends with blank \n", "||ends with blank||"},
        // Unicode white space is trimmed too; bytes that are not UTF-8 never are.
        {"domain=\u00a0\u2003x\u3000\u0085", "x||||"},
        {"domain=\xa0x\xc2", "\xa0x\xc2||||"},
    };
    for (const Case& c : cases) {
        auto config = parseKeyValueContent(c.content);
        ASSERT_TRUE(config.has_value()) << c.content << ": " << config.error().message;
        EXPECT_EQ(fields(*config), c.fields) << c.content;
        EXPECT_EQ(config->Folder, "");
    }
}

TEST(KeyValueText, StopsAtTheFirstBadLine) {
    struct Case {
        std::string_view content;
        std::string_view error;
    };
    // An unknown key is quoted trimmed ("Us er"), while a line without "=" is quoted as it stands,
    // with its blanks and carriage return. The last case gives lengths by hand because a plain
    // literal would end at its zero byte: 9 bytes of input, and 20 of message plus 7 of key for
    // 27.
    const Case cases[] = {
        {"folder=x", "unknown config key: folder"},
        {"Domain=x", "unknown config key: Domain"},
        {"=x", "unknown config key: "},
        {" Us er = x", "unknown config key: Us er"},
        {"just text", "invalid config line: just text"},
        {"domain=a\r\n  no equals \r\nuser=b\r\n", "invalid config line:   no equals \r"},
        {"domain=a\nuser=b\nthird\n", "invalid config line: third"},
        {std::string_view("do\0main=x", 9), std::string_view("unknown config key: do\0main", 27)},
    };
    for (const Case& c : cases) {
        auto config = parseKeyValueContent(c.content);
        ASSERT_FALSE(config.has_value()) << c.content;
        EXPECT_EQ(config.error().message, c.error);
    }
}

// A long line is quoted as its first 200 bytes at most, cut after a whole UTF-8 sequence (a stray
// byte counts as one), then "…".
TEST(KeyValueText, LongBadLinesAreQuotedOnlyInPart) {
    const std::string x199(199, 'x');
    struct Case {
        std::string name;
        std::string content;
        std::string error;
    };
    // A two-byte character after 199 bytes would end at 201, so the quote stops at 199; after 198
    // bytes it ends at 200 exactly and is kept. In the truncated case \xe2 lacks its third byte,
    // counts as one stray byte and fills place 200, and \x80 is cut. Blanks round a key are
    // trimmed before its length is measured.
    const Case cases[] = {
        {"200 bytes, whole", std::string(200, 'x'),
         "invalid config line: " + std::string(200, 'x')},
        {"201 bytes", std::string(201, 'x'), "invalid config line: " + std::string(200, 'x') + "…"},
        {"CR counts", std::string(200, 'x') + "\r\n",
         "invalid config line: " + std::string(200, 'x') + "…"},
        {"sequence across the cut", x199 + "\u00e9", "invalid config line: " + x199 + "…"},
        {"sequence ending at the cut", x199.substr(1) + "\u00e9yy",
         "invalid config line: " + x199.substr(1) + "\u00e9…"},
        {"four bytes across the cut", x199.substr(2) + "\U0001f600",
         "invalid config line: " + x199.substr(2) + "…"},
        {"stray byte at the cut", x199 + "\xffyy", "invalid config line: " + x199 + "\xff…"},
        {"truncated sequence at the cut", x199 + "\xe2\x80",
         "invalid config line: " + x199 + "\xe2…"},
        {"long key", std::string(300, 'k') + "=v",
         "unknown config key: " + std::string(200, 'k') + "…"},
        {"long key of trimmed blanks", " " + std::string(200, 'k') + " =v",
         "unknown config key: " + std::string(200, 'k')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = parseKeyValueContent("domain=a\n" + c.content);
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().message, c.error);
    }

    // A 100 MB file without "=": a short message, and nothing of what lies beyond the cut.
    std::string huge(100u << 20, 'a');
    // Replaces seven bytes by seven, so the size stays the same, and puts the word some 52 million
    // bytes beyond the cut. The exact comparison below then shows that it is not quoted.
    huge.replace(huge.size() / 2, 7, "hunter2");
    auto config = parseKeyValueContent(huge);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message, "invalid config line: " + std::string(200, 'a') + "…");
}

TEST(KeyValueText, WritesFiveLinesAndReadsThemBack) {
    // In order: Domain, SipUsername, SipPassword, Folder, ThemeVersion, LanguageVersion. The
    // fourth value must not appear in the text.
    Config config{"pbx.example", "1001", "p=w \"x\"", "ignored", "2.0", "7"};
    auto text = formatKeyValueContent(config);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "domain=pbx.example\nuser=1001\npassword=p=w \"x\"\nthemeversion=2.0\n"
              "languageversion=7\n");
    Config back = parseKeyValueContent(*text).value();
    config.Folder.clear();
    EXPECT_TRUE(sameRecord(back, config));
    // An empty record still has its five keys, each with "=" and a line feed: 8 + 6 + 10 + 14 + 17
    // = 55 bytes.
    EXPECT_EQ(formatKeyValueContent(Config{}).value().size(), 55u);
}

// A credential with white space at an end would come back shorter; one with a line feed anywhere
// would come back cut. Inside a value everything else is kept.
TEST(KeyValueText, RefusesACredentialThatWouldNotReadBackWithoutShowingIt) {
    for (std::string_view key : credentialKeys) {
        for (std::string_view blank : whiteSpace) {
            // A line feed is refused even inside a value, since it would split the line; it has
            // its own message, and that message is expected at the ends too.
            const bool lineFeed = blank == "\n";
            const std::string keyText(key);
            struct Case {
                std::string value;
                std::string error;  // empty when the value is kept
            };
            const std::string paddedError =
                lineFeed ? "the " + keyText +
                               " value holds a line feed, which the configuration file cannot keep"
                         : "the " + keyText +
                               " value begins or ends with white space, which the configuration "
                               "file cannot keep";
            const Case cases[] = {
                {std::string(blank) + "s3cret", paddedError},
                {"s3cret" + std::string(blank), paddedError},
                {"s3c" + std::string(blank) + "ret", lineFeed ? paddedError : ""},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::PrintToString(keyText + "=" + c.value));
                Config config{"pbx.example", "1001", "hunter2", "", "1", "2"};
                fieldOf(config, key) = c.value;
                auto text = formatKeyValueContent(config);
                if (c.error.empty()) {
                    ASSERT_TRUE(text.has_value()) << text.error().message;
                    config.Folder.clear();
                    EXPECT_TRUE(sameRecord(parseKeyValueContent(*text).value(), config));
                    continue;
                }
                ASSERT_FALSE(text.has_value());
                EXPECT_EQ(text.error().message, c.error);
                // "s3c" occurs in all three values, so its absence shows that the message does not
                // quote the value.
                EXPECT_EQ(text.error().message.find("s3c"), std::string::npos);
            }
        }
        for (std::string_view kept : notWhiteSpace) {
            Config config;
            // Building a std::string from the string_view keeps the zero byte of the last entry,
            // which a C string would lose.
            fieldOf(config, key) = std::string(kept) + "x" + std::string(kept);
            auto text = formatKeyValueContent(config);
            ASSERT_TRUE(text.has_value()) << text.error().message;
            EXPECT_TRUE(sameRecord(parseKeyValueContent(*text).value(), config));
        }
    }
}

// The reader compares versions trimmed, so only a line feed, which would split the line, is
// refused there.
TEST(KeyValueText, PaddedVersionsAreSavedAndReadBackTrimmed) {
    for (std::string_view key : versionKeys) {
        for (std::string_view blank : whiteSpace) {
            SCOPED_TRACE(testing::PrintToString(std::string(key) + "=" + std::string(blank)));
            Config config;
            fieldOf(config, key) = std::string(blank) + "2.0" + std::string(blank);
            auto text = formatKeyValueContent(config);
            if (blank == "\n") {
                ASSERT_FALSE(text.has_value());
                EXPECT_EQ(text.error().message, "the " + std::string(key) +
                                                    " value holds a line feed, which the "
                                                    "configuration file cannot keep");
                continue;
            }
            ASSERT_TRUE(text.has_value()) << text.error().message;
            Config back = parseKeyValueContent(*text).value();
            EXPECT_EQ(fieldOf(back, key), "2.0");
        }
    }
}

// Random records from pieces that trouble the format: whatever the writer accepts reads back as
// the same record, and it refuses exactly the values that a plain "key=value" line would change,
// naming the first of them.
TEST(KeyValueText, AcceptedRecordsReadBackUnchanged) {
    // Some pieces are halves that make a character when they meet: \xc2 before \xa0 is a no-break
    // space, and \xe2\x80 before \x85 is U+2005, which is white space. A value must therefore be
    // judged after joining, not piece by piece.
    const std::string_view pieces[] = {
        "a",          "=",      " ",      "\t",   "\r",      "\n",           "\u00a0",   "\u3000",
        "\u2028",     "\u200b", "\u0085", "\xc2", "\xa0",    "\x85",         "\xe2\x80", "\u00e9",
        "\U0001f600", "#",      "\\",     "\"",   "domain=", "\xf0\x9f\x98",
    };
    const std::string_view keys[] = {"domain", "user", "password", "themeversion",
                                     "languageversion"};
    // The standard fixes the sequence of mt19937 for a given seed, and plain % is used instead of
    // a distribution, whose results may differ between libraries. A failing round therefore comes
    // back on another run or platform.
    std::mt19937 random(7);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        Config config;
        for (std::string_view key : keys) {
            std::string& value = fieldOf(config, key);
            int length = static_cast<int>(random() % 5);
            for (int i = 0; i < length; ++i) {
                value += pieces[random() % std::size(pieces)];
            }
        }
        // The keys are tried in the order the file writes them, and the search stops at the first
        // refusal, because the writer's message names a single key.
        std::string refusedKey;
        for (std::string_view key : keys) {
            const std::string& value = fieldOf(config, key);
            bool credential = key != "themeversion" && key != "languageversion";
            // Versions may have white space at their ends; a line feed rules out either kind. For
            // "2.0 " as a version this is true, as a password false.
            bool keeps =
                value.find('\n') == std::string::npos && (!credential || trimmed(value) == value);
            if (!keeps) {
                refusedKey = key;
                break;
            }
        }
        SCOPED_TRACE(testing::PrintToString(fields(config)));
        auto text = formatKeyValueContent(config);
        if (!refusedKey.empty()) {
            ASSERT_FALSE(text.has_value());
            EXPECT_TRUE(text.error().message.starts_with("the " + refusedKey + " value "))
                << text.error().message;
            continue;
        }
        ASSERT_TRUE(text.has_value()) << text.error().message;
        ++accepted;
        Config back = parseKeyValueContent(*text).value();
        EXPECT_EQ(back.Domain, config.Domain);
        EXPECT_EQ(back.SipUsername, config.SipUsername);
        EXPECT_EQ(back.SipPassword, config.SipPassword);
        for (std::string_view key : versionKeys) {
            EXPECT_EQ(fieldOf(back, key), trimmed(fieldOf(config, key)));
        }
    }
    // Guards against a test that checks nothing: if nearly every round were refused, the
    // comparisons above would hardly run.
    EXPECT_GT(accepted, 200) << "the pieces should give accepted records too";
}

TEST(DescribeConfig, LeavesThePasswordOut) {
    Config config{"pbx.example", "1001", "hunter2", "", "2.0", ""};
    EXPECT_EQ(describeConfig(config),
              "&{Domain:pbx.example SipUsername:1001 Folder: ThemeVersion:2.0 LanguageVersion:}");
}

// Gives each test a program folder and a home folder of its own, with USERPROFILE pointing at the
// latter, so loading cannot meet files from another test or from the machine's user.
class ConfigFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tolvane::test::useTestProcessorKey(); }

    // The order of the members matters: userProfile and older are built from home, and current
    // from programFolder. Destruction runs backwards, so userProfile goes while the home folder
    // object still exists.
    ScratchFolder programFolder;
    ScratchFolder home;
    EnvironmentVariable userProfile{"USERPROFILE", home.path().string().c_str()};
    fs::path current = programFolder / "zel_tolvane.config";
    fs::path older = home / ".zel_tolvane_config";

    // Captures standard output whether or not the caller wants it, so GoogleTest's capture must
    // not already be on when this is called. The result can hold a record and an error together,
    // as after a failed move.
    LoadedConfig load(std::string* printed = nullptr) {
        ::testing::internal::CaptureStdout();
        LoadedConfig loaded = loadConfigAt(current);
        std::string out = ::testing::internal::GetCapturedStdout();
        if (printed) {
            *printed = out;
        }
        return loaded;
    }
};

TEST_F(ConfigFiles, SavedFileIsSealedAndLoadsBack) {
    Config config{"pbx.example", "1001", "hunter2", "", "2.0", "5"};
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(saveConfigAt(current, config).has_value());
    std::string firstFile = readFile(current);
    // Saves the same record again to compare the two files below: the sealed bytes must differ
    // although the content does not.
    ASSERT_TRUE(saveConfigAt(current, config).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Successfully saved configuration to: " + current.string() + "\n" +
                  "Successfully saved configuration to: " + current.string() + "\n");

    std::string file = readFile(current);
    EXPECT_TRUE(file.starts_with("ZELTVC"));
    EXPECT_NE(file, firstFile);
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_TRUE(sameRecord(loadConfigFromPath(current).value(), config));
    EXPECT_EQ(std::distance(fs::directory_iterator(programFolder.path()), fs::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

// The file holds the sealed password under a key made from public inputs: its owner's alone when
// it is made, and a file that an older version left readable by others is narrowed by the next
// save.
TEST_F(ConfigFiles, TheFileIsTheOwnersAlone) {
    if (isWindows) {
        GTEST_SKIP() << "Windows files have no POSIX mode";
    }
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(saveConfigAt(current, Config{}).has_value());
    EXPECT_EQ(fs::status(current).permissions(), ownerOnly);
    fs::permissions(current, ownerOnly | fs::perms::group_read | fs::perms::others_read);
    // Overwriting a file in place leaves its POSIX mode alone, so 0644 would survive if the save
    // did not set the mode or put a new file there.
    ASSERT_TRUE(saveConfigAt(current, Config{"pbx.example", "1001", "hunter2", "", "", ""}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::status(current).permissions(), ownerOnly);
    EXPECT_EQ(loadConfigFromPath(current).value().SipPassword, "hunter2");
}

TEST_F(ConfigFiles, EmptyRecordGivesA102ByteFile) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(saveConfigAt(current, Config{}).has_value());
    ::testing::internal::GetCapturedStdout();
    // The 55 bytes of an empty record, sealed and written as base64: the prefix takes 6 bytes and
    // leaves 96, which is 24 groups of four characters. A change in the layout of the sealed file
    // shows here.
    EXPECT_EQ(fs::file_size(current), 102u);
}

TEST_F(ConfigFiles, ARefusedSaveLeavesTheOldFileWhole) {
    // Plain text, which a save would not produce, so a file rewritten on the way to the refusal
    // would not compare equal below.
    writeFile(current, "domain=old\n");
    struct Case {
        Config config;
        std::string error;
    };
    const Case cases[] = {
        {{"a\nb", "", "", "", "", ""},
         "failed to save config: the domain value holds a line feed, which the configuration "
         "file cannot keep"},
        {{"pbx.example", "1001", "hunter2\u00a0", "", "", ""},
         "failed to save config: the password value begins or ends with white space, which the "
         "configuration file cannot keep"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        auto saved = saveConfigAt(current, c.config);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, c.error);
        EXPECT_EQ(readFile(current), "domain=old\n");
    }

    // Saving does not create missing folders. The error keeps the lower-level failure in cause.
    auto intoMissingFolder = saveConfigAt(programFolder / "missing" / "zel_tolvane.config", {});
    ASSERT_FALSE(intoMissingFolder.has_value());
    EXPECT_TRUE(
        intoMissingFolder.error().message.starts_with("failed to create config file: open "))
        << intoMissingFolder.error().message;
    EXPECT_NE(intoMissingFolder.error().cause, nullptr);
}

TEST_F(ConfigFiles, NoFileAnywhere) {
    std::string printed;
    LoadedConfig loaded = load(&printed);
    EXPECT_FALSE(loaded.config.has_value());
    EXPECT_EQ(loaded.error->message, "no config file found in applet folder or user profile path");
    EXPECT_EQ(loaded.error->cause, nullptr);
    EXPECT_EQ(printed, "");

    // An empty file in the program folder counts as no file, with a notice, and the search goes on
    // to the home folder.
    writeFile(current, "");
    loaded = load(&printed);
    EXPECT_EQ(printed, "Config file in applet folder is empty. Treating as non-existent.\n");
    EXPECT_EQ(loaded.error->message, "no config file found in applet folder or user profile path");
}

TEST_F(ConfigFiles, HomeFolderMustBeNamed) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        // Overrides the fixture's value for this round. With no file in the program folder, load()
        // has to ask for the home folder and so reaches the error.
        EnvironmentVariable unset("USERPROFILE", value);
        LoadedConfig loaded = load();
        ASSERT_TRUE(loaded.error.has_value());
        EXPECT_EQ(loaded.error->message,
                  "failed to get user profile config path: %userprofile% is not defined");
    }
}

TEST_F(ConfigFiles, MovesTheOlderFileIntoTheProgramFolder) {
    struct Case {
        const char* name;
        bool sealed;
        std::string content;
        Config expected;
    };
    const Config record{"pbx.example", "1001", "pw", "", "3", ""};
    // An older file that is empty is still moved and gives an empty record, whereas an empty file
    // in the program folder is treated as missing.
    const Case cases[] = {
        {"plain", false, "domain=pbx.example\nuser=1001\npassword=pw\nthemeversion=3\n", record},
        {"sealed", true, "domain=pbx.example\nuser=1001\npassword=pw\nthemeversion=3\n", record},
        {"empty", false, "", Config{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The previous round moved its file here, and load() looks here first; left in place, it
        // would be read instead of the new older file.
        fs::remove(current, ignored);
        writeFile(older, c.sealed ? "ZELTVC" + encrypt(c.content).value() : c.content);

        std::string printed;
        LoadedConfig loaded = load(&printed);
        ASSERT_FALSE(loaded.error.has_value()) << loaded.error->message;
        const Config& expected = c.expected;
        EXPECT_TRUE(sameRecord(*loaded.config, expected));
        // The order is the point: the older file is deleted after the new one has been saved, so a
        // failed save cannot lose the record.
        EXPECT_EQ(printed,
                  "Loading config from user profile path...\n"
                  "Saving config to applet folder...\n"
                  "Successfully saved configuration to: " +
                      current.string() +
                      "\n"
                      "Deleting config from user profile path...\n");
        EXPECT_FALSE(fs::exists(older));
        EXPECT_TRUE(readFile(current).starts_with("ZELTVC"));
        EXPECT_TRUE(sameRecord(loadConfigFromPath(current).value(), expected));
    }
}

TEST_F(ConfigFiles, AFailedMoveStillGivesTheRecord) {
    writeFile(older, "domain=pbx.example\n");
    // A program folder that is gone: the save cannot create the new file.
    current = programFolder / "gone" / "zel_tolvane.config";
    LoadedConfig loaded = load();
    ASSERT_TRUE(loaded.config.has_value());
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_EQ(loaded.config->Domain, "pbx.example");
    EXPECT_TRUE(loaded.error->message.starts_with(
        "failed to save config to applet folder: failed to create config file: open "))
        << loaded.error->message;
    EXPECT_TRUE(fs::exists(older)) << "the older file stays until the move succeeds";
}

TEST_F(ConfigFiles, AnUnreadableCurrentFileIsReportedAndTheOlderFileLeftAlone) {
    // Present in every round to show that a bad current file does not make the loader fall back to
    // it or move it.
    writeFile(older, "domain=older\n");
    struct Case {
        std::string content;
        std::string error;
    };
    std::string otherKeyFile = tolvane::test::sealWithOpenSSL(
        "domain=x\nuser=y\n", tolvane::test::fileKeyHex("another processor"), home.path());
    // Offsets in the messages count from after the six-byte prefix: in "AAAA$AAA" the "$" is at 4.
    // Ten characters are two whole groups and two left over, so the error is at 8, where the
    // broken group starts. Content without the prefix is parsed as plain text; the last case
    // passes lengths because of its zero byte, 21 + 9 = 30.
    const Case cases[] = {
        {"ZELTVC", "failed to decrypt config: ciphertext too short"},
        {"ZELTVC" + encodeBase64URL("short"), "failed to decrypt config: ciphertext too short"},
        {"ZELTVCAAAA$AAA", "failed to decrypt config: illegal base64 data at input byte 4"},
        {"ZELTVC" + encrypt("domain=x\n").value().substr(0, 10),
         "failed to decrypt config: illegal base64 data at input byte 8"},
        {"garbage without equals", "invalid config line: garbage without equals"},
        {std::string("\0\x01\xfe\xff junk", 9),
         std::string("invalid config line: \0\x01\xfe\xff junk", 30)},
    };
    for (const Case& c : cases) {
        writeFile(current, c.content);
        std::string printed;
        LoadedConfig loaded = load(&printed);
        EXPECT_EQ(printed, "Loading config from applet folder...\n");
        EXPECT_FALSE(loaded.config.has_value());
        ASSERT_TRUE(loaded.error.has_value());
        EXPECT_EQ(loaded.error->message, c.error);
        EXPECT_EQ(readFile(current), c.content) << "loading never changes the file";
    }
    writeFile(current, otherKeyFile);
    LoadedConfig loaded = load();
    ASSERT_TRUE(loaded.error.has_value()) << "a file sealed under another key does not load";
    // Unsealing with the wrong key is not reported as such: it gives other bytes, which the parser
    // then refuses. Which message comes depends on whether the first bad line holds a "=".
    EXPECT_TRUE(loaded.error->message.starts_with("invalid config line: ") ||
                loaded.error->message.starts_with("unknown config key: "));
    EXPECT_TRUE(fs::exists(older));
}

TEST_F(ConfigFiles, SealedFilesSurviveEditorsAndLargeFilesAreRead) {
    std::string sealed = "ZELTVC" + encrypt("domain=pbx.example\n").value();
    // Editors often add a line end, which is not part of the base64 text; the loader has to pass
    // over it.
    for (const std::string& content : {sealed + "\n", sealed + "\r\n"}) {
        writeFile(current, content);
        EXPECT_EQ(load().config.value().Domain, "pbx.example");
    }

    // The user name comes after a line of 8 MiB of blanks, so it is found only if the file is read
    // to its end and the long blank line is skipped as empty.
    std::string large = "domain=pbx.example\n" + std::string(8 << 20, ' ') + "\nuser=1001\n";
    writeFile(current, large);
    LoadedConfig loaded = load();
    ASSERT_TRUE(loaded.config.has_value());
    EXPECT_EQ(loaded.config->SipUsername, "1001");
}

TEST_F(ConfigFiles, OpenAndReadFailuresNameThePath) {
    // A folder under the file's name gives a failure other than "no such file", so it must be
    // reported and not taken for a missing configuration.
    fs::create_directory(current);
    LoadedConfig loaded = load();
    ASSERT_TRUE(loaded.error.has_value());
    // POSIX opens a folder and refuses to read it; Windows refuses to open it as a file.
    EXPECT_EQ(loaded.error->message, isWindows
                                         ? "failed to open config file at " + current.string() +
                                               ": open " + current.string() + ": permission denied"
                                         : "failed to read config file at " + current.string() +
                                               ": read " + current.string() + ": is a directory");

    // Asked for one path directly, the reader reports a missing file as an error; the search
    // through both places in load() treats it as nothing found there.
    auto missing = loadConfigFromPath(programFolder / "nothing");
    EXPECT_EQ(missing.error().message,
              "failed to open config file at " + (programFolder / "nothing").string() + ": open " +
                  (programFolder / "nothing").string() + ": no such file or directory");
}
