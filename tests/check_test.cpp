// provisioning-server --check, run as a child process on copies of the sample data with one fault
// each: the report's lines, the exit status, and nothing left in the temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"
#include "scratch.h"
#include "zip_builder.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

const fs::path sampleData = fs::path(TOLVANE_SOURCE_DIR) / "tools/provisioning-server/sample-data";
// Relative, so that it can be joined to whichever scratch copy of the data a test has made.
const fs::path demoAccount = fs::path("accounts") / "demo.quorvan.example" / "1001";

struct CheckRun {
    int exitStatus = -1;
    std::vector<std::string> lines;
    std::string output;  // standard output and error, as one text
};

// Runs the check with TMPDIR in `temporary`, so that whatever it leaves behind shows there.
CheckRun runCheck(const std::vector<std::string>& arguments, const fs::path& temporary) {
    test::ProcessOutcome outcome = test::runProcess(TOLVANE_SERVER_BINARY, arguments, temporary,
                                                    {{"TMPDIR", temporary.string()}});
    CheckRun run;
    run.exitStatus = outcome.exitStatus;
    run.output = outcome.standardOutput + outcome.standardError;
    std::istringstream stream(outcome.standardOutput);
    // getline drops the line feeds and adds no empty entry for a final one, so lines.back() is the
    // last line printed.
    for (std::string line; std::getline(stream, line);) {
        run.lines.push_back(line);
    }
    return run;
}

// The report marks a problem with "  ! " at the start of its line. Warnings start differently, so
// they do not count here.
std::vector<std::string> problemLines(const CheckRun& run) {
    std::vector<std::string> problems;
    for (const std::string& line : run.lines) {
        if (line.starts_with("  ! ")) {
            problems.push_back(line);
        }
    }
    return problems;
}

// Goes down into subfolders and gives paths relative to the folder, so a failed IsEmpty check
// lists what was left and where.
std::vector<std::string> leftIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    return names;
}

// Looks for selected lines wherever they stand in the report; lines not listed here can be added
// or moved without failing the test. The last line is compared by position.
TEST(Check, TheSampleDataChecksClean) {
    test::ScratchFolder temporary;
    CheckRun run = runCheck({"--check", sampleData.string()}, temporary.path());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    for (const char* line : {
             "account demo.quorvan.example/1001",
             "  password set",
             "  theme version \"1.0\", file \"demo-theme.zip\": theme/demo-theme.zip",
             "  language version \"1.0\", file \"demo-language.json\": "
             "language/demo-language.json",
             "  setting AP_Username = \"1001\"",
             "  setting AP_Password = the desktop's SIP password (set)",
             "  setting MaxLineButton = 4",
             "  codecs enabled: \"opus\", \"G722\", \"PCMA\", \"PCMU\"; every other codec disabled",
             "  BLF page \"monitor\": 12 keys, page 1 \"BLF\"",
             "  BLF page \"personal\": 4 keys, page 4 \"Personal\"",
             "  contacts: 300 of 300 phonebook entries written",
             "Extracting: images/logo.png",
             "  extracted 5 files",
             "  language \"German\": 4 terms",
         }) {
        EXPECT_THAT(run.lines, Contains(line));
    }
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "no problems: everything would provision");
    EXPECT_THAT(run.output, Not(HasSubstr("demo-1001")));  // the account's password
    EXPECT_THAT(leftIn(temporary.path()), IsEmpty());
}

test::ZipEntry zipFile(std::string name, std::string data) {
    test::ZipEntry entry;
    entry.Name = std::move(name);
    entry.Data = std::move(data);
    return entry;
}

// One fault and what the report must say about it. plant returns a path because a check can be
// pointed at the whole data folder or at a single answer file.
struct FaultCase {
    std::string name;
    // Puts the fault into a copy of the sample data; gives the path to check.
    std::function<fs::path(const fs::path& data)> plant;
    // Matchers rather than plain strings, since one message ends in a path that cannot be known
    // beforehand.
    std::vector<testing::Matcher<const std::string&>> problems;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it needs to
// stay in FaultCase's namespace.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class CheckFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(CheckFaultTest, ReportsWhatWouldFail) {
    test::ScratchFolder data, temporary;
    // Works on a copy, so that planting a fault leaves the sample data as it was for the other
    // tests.
    fs::copy(sampleData, data.path(), fs::copy_options::recursive);
    const fs::path checked = GetParam().plant(data.path());
    CheckRun run = runCheck({"--check", checked.string()}, temporary.path());
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    // The whole list must match, in order: a fault that sets off a second problem line, or gives
    // none, fails here.
    EXPECT_THAT(problemLines(run), ElementsAreArray(GetParam().problems)) << run.output;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_THAT(run.lines.back(), HasSubstr("would fail"));
    EXPECT_THAT(leftIn(temporary.path()), IsEmpty());
}

// The number sits on the third line. Two blanks, "settings" with its quotes (10), a colon, a
// blank, a brace, "MaxLineButton" with its quotes (15), a colon and a blank make 32 characters, so
// 4.0 starts at column 33, as the message must say.
const std::string brokenAnswer =
    "{\n  \"status\": \"success\",\n  \"settings\": {\"MaxLineButton\": 4.0}\n}\n";

// Key 7 is valid and must give no problem line. The last key has twenty digits and exceeds even
// 2^64 (about 1.8 * 10^19), so it is a number but fits no 64-bit integer.
const std::string answerWithBadKeys = R"({"phonebook": {
  "7": {"Name": "Kept"},
  "x7": {"Name": "Letter"},
  "99999999999999999999": {"Name": "Too large"}
}})";

// The last argument makes each case's name part of its test's name, so names must be unique and
// hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFaultTest,
    testing::Values(
        FaultCase{"BrokenAnswerFileOnItsOwn",
                  [](const fs::path& data) {
                      test::writeFile(data / demoAccount / "answer.json", brokenAnswer);
                      return data / demoAccount / "answer.json";
                  },
                  {"  ! failed to unmarshal response body: expected a whole number at "
                   "settings.MaxLineButton, found the number 4.0 (line 3, column 33)"}},
        FaultCase{"RejectedPhonebookKeys",
                  [](const fs::path& data) {
                      test::writeFile(data / demoAccount / "answer.json", answerWithBadKeys);
                      return data;
                  },
                  {"  ! phonebook key \"x7\" is skipped: Error converting key to int: parsing "
                   "\"x7\": invalid syntax",
                   "  ! phonebook key \"99999999999999999999\" is skipped: Error converting key "
                   "to int: parsing \"99999999999999999999\": value out of range"}},
        FaultCase{"HostileThemeArchive",
                  [](const fs::path& data) {
                      // The first entry stays inside and the second climbs out with "..", so the
                      // expected line must name the second.
                      test::writeZip(
                          data / "theme" / "hostile.zip",
                          {zipFile("kept.txt", "inside"), zipFile("../escaped.txt", "outside")});
                      return data;
                  },
                  // The rest names the scratch folder, which differs from run to run.
                  {StartsWith("  ! failed to unzip theme: refusing entry \"../escaped.txt\": it "
                              "would land outside ")}},
        FaultCase{"MissingThemeArchive",
                  [](const fs::path& data) {
                      fs::remove(data / "theme" / "demo-theme.zip");
                      return data;
                  },
                  {"  ! theme version \"1.0\", file \"demo-theme.zip\": failed to download theme "
                   "zip, received non-200 status: 404 (no such file)"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The applet passes a leading byte order mark over, so the check only warns about it.
TEST(Check, AByteOrderMarkIsAWarningThatDoesNotFail) {
    test::ScratchFolder data, temporary;
    fs::copy(sampleData, data.path(), fs::copy_options::recursive);
    for (const fs::path& file : {data.path() / demoAccount / "answer.json",
                                 data.path() / "language" / "demo-language.json"}) {
        // readFile has returned its text before writeFile starts, so reading and writing the same
        // file in one statement loses nothing.
        test::writeFile(file, "\xEF\xBB\xBF" + test::readFile(file));
    }
    CheckRun run = runCheck({"--check", data.path().string()}, temporary.path());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_THAT(problemLines(run), IsEmpty());
    const std::string warning =
        "  warning: starts with a UTF-8 byte order mark (EF BB BF), which the applet passes over";
    // Two files were given the mark, hence two warnings.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), warning), 2) << run.output;
}

TEST(Check, UsageErrorsExitWithTwo) {
    test::ScratchFolder temporary;
    // In turn: no path after --check, --check together with --port, --check together with --data,
    // and a path that does not exist.
    const std::vector<std::vector<std::string>> usages = {
        {"--check"},
        {"--check", sampleData.string(), "--port", "0"},
        {"--data", sampleData.string(), "--check", sampleData.string()},
        {"--check", (temporary / "absent").string()},
    };
    for (const auto& arguments : usages) {
        CheckRun run = runCheck(arguments, temporary.path());
        // Status 2 keeps a wrong call apart from 1, which means problems were found in the data.
        // Nothing goes to standard output, so no partial report can be mistaken for a result.
        EXPECT_EQ(run.exitStatus, 2) << run.output;
        EXPECT_THAT(run.lines, IsEmpty()) << run.output;
    }
}

}  // namespace
}  // namespace tolvane
