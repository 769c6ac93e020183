// Reading the provisioning answer: good answers against their fields, bad ones against the error.
#include "response.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <optional>

#include "scratch.h"

namespace tolvane {
namespace {

using namespace std::string_literals;

struct AnswerCase {
    const char* name;
    std::string body;
    ResponseData expected;  // when `error` is absent
    std::optional<simdjson::error_code> error = std::nullopt;
};

AnswerCase bad(const char* name, std::string body, simdjson::error_code error) {
    return AnswerCase{name, std::move(body), {}, error};
}

// Keeps the test names that ctest lists short.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, Decodes) {
    const AnswerCase& c = GetParam();
    Result<ResponseData> answer = decodeResponse(c.body);
    if (c.error) {
        ASSERT_FALSE(answer) << "decoded although it should fail";
        EXPECT_EQ(answer.error().message, simdjson::error_message(*c.error));
    } else {
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, c.expected);
    }
}

const std::string fullAnswer = R"({
  "status": "success", "message": "Provisioned", "zel_version": "7",
  "theme": {"version": "2.0", "file": "blue.zip"},
  "language": {"version": "5", "file": "nl.json"},
  "codecs": {"1": "opus", "2": "G722", "3": "", "4": "PCMA"},
  "user": {"fullname": "Ann Smit", "extension": "1001", "firstName": "Ann",
           "prefixLastName": "", "lastName": "Smit"},
  "settings": {"BrowserURL": "https://b", "ContactURL": "https://c", "ShowNotes": 1,
               "Theme": "dark", "AP_ServerURL": "x", "AP_RemoveManuallyConfiguredBLF": 1,
               "AP_Username": "u", "AP_Password": "p", "WebSearchURL": "https://s?q=",
               "WebSearchEnabled": 1, "ShowBrowserButton": 0, "MaxLineButton": 4},
  "phonebook": {"12": {"Name": "Bo", "SecondName": "B", "Company": "Q", "PhoneNumber": "1",
                       "Department": "D", "MobileNumber": "06"},
                "7": {"Name": "Cy"}},
  "blf": {"monitor": {"1": {"Label": "L", "Label2": "L2", "Ext": "1002", "monitor": 1}},
          "personal": {}}
})";

ResponseData fullExpected() {
    return ResponseData{
        .Status = "success",
        .Message = "Provisioned",
        .ZELVersion = "7",
        .Theme = {.Version = "2.0", .File = "blue.zip"},
        .Language = {.Version = "5", .File = "nl.json"},
        .Codecs = {"opus", "G722", "", "PCMA"},
        .User = {"Ann Smit", "1001", "Ann", "", "Smit"},
        .Settings = {"https://b", "https://c", 1, "dark", "x", 1, "u", "p", "https://s?q=", 1, 0,
                     4},
        .Phonebook = {{"12", {"Bo", "B", "Q", "1", "D", "06"}}, {"7", {.Name = "Cy"}}},
        .BLF = {{"monitor", {{"1", {"L", "L2", "1002", 1}}}}, {"personal", {}}},
    };
}

INSTANTIATE_TEST_SUITE_P(
    Good, AnswerTest,
    testing::Values(
        AnswerCase{"everyField", fullAnswer, fullExpected()},
        AnswerCase{"topLevelNull", " null ", {}}, AnswerCase{"emptyObject", "{}", {}},
        AnswerCase{
            "caseInsensitiveNames",
            R"({"Status":"a","MESSAGE":"b","THEME":{"VERSION":"1"},"Settings":{"maxlinebutton":3}})",
            {.Status = "a",
             .Message = "b",
             .Theme = {.Version = "1"},
             .Settings = {.MaxLineButton = 3}}},
        AnswerCase{"longSAndKelvinSignFold",
                   "{\"\xc5\xbftatus\":\"a\",\"phoneboo\xe2\x84\xaa\":{\"1\":{}}}",
                   {.Status = "a", .Phonebook = {{"1", {}}}}},
        AnswerCase{"otherNonAsciiNeverMatches", "{\"st\xc3\xa4tus\":\"a\"}", {}},
        AnswerCase{"escapedNameMatches", R"({"st\u0061tus":"a"})", {.Status = "a"}},
        AnswerCase{"unknownMembersAtEveryLevel",
                   R"({"x":{"deep":[1,2.5,{"a":null}]},"theme":{"version":"1","y":true},)"
                   R"("settings":{"Extra":"z"},"phonebook":{"1":{"Nick":5}},)"
                   R"("blf":{"monitor":{"1":{"colour":[]}}}})",
                   {.Theme = {.Version = "1"},
                    .Phonebook = {{"1", {}}},
                    .BLF = {{"monitor", {{"1", {}}}}}}},
        AnswerCase{"laterDuplicateWins", R"({"status":"a","Status":"b"})", {.Status = "b"}},
        AnswerCase{"duplicateRecordMerges",
                   R"({"theme":{"version":"1","file":"f"},"theme":{"version":"2"}})",
                   {.Theme = {.Version = "2", .File = "f"}}},
        AnswerCase{"duplicatePhonebookReplaces",
                   R"({"phonebook":{"1":{"Name":"a"}},"phonebook":{"2":{"Name":"b"}}})",
                   {.Phonebook = {{"2", {.Name = "b"}}}}},
        AnswerCase{"duplicateKeyKeepsPlaceWithFreshValue",
                   R"({"phonebook":{"1":{"Name":"a","Company":"c"},"2":{},"1":{"Name":"b"}}})",
                   {.Phonebook = {{"1", {.Name = "b"}}, {"2", {}}}}},
        AnswerCase{"nullKeepsEarlierValue",
                   R"({"status":"a","status":null,"theme":{"file":"f"},"theme":null,)"
                   R"("settings":{"MaxLineButton":4,"MaxLineButton":null}})",
                   {.Status = "a", .Theme = {.File = "f"}, .Settings = {.MaxLineButton = 4}}},
        AnswerCase{"nullMapsAreEmpty",
                   R"({"phonebook":{"1":{}},"phonebook":null,"blf":{"x":{}},"blf":null})",
                   {}},
        AnswerCase{"nullInsideMaps",
                   R"({"phonebook":{"1":null},"blf":{"monitor":null}})",
                   {.Phonebook = {{"1", {}}}, .BLF = {{"monitor", {}}}}},
        AnswerCase{"bareEmptyArrays", R"({"phonebook":{"1":{}},"phonebook" : [] ,"blf":[]})", {}},
        AnswerCase{
            "int64Limits",
            R"({"settings":{"ShowNotes":9223372036854775807,"MaxLineButton":-9223372036854775808}})",
            {.Settings = {.ShowNotes = INT64_MAX, .MaxLineButton = INT64_MIN}}},
        AnswerCase{
            "escapesInText", R"({"status":"\u00e9\ud83d\ude00\n\"\/"})", {.Status = "é😀\n\"/"}}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Bad, AnswerTest,
    testing::Values(
        bad("empty", "", simdjson::EMPTY), bad("blank", "  \n", simdjson::EMPTY),
        bad("truncatedObject", R"({"status":"a")", simdjson::TAPE_ERROR),
        bad("truncatedString", R"({"status":"a)", simdjson::UNCLOSED_STRING),
        bad("trailingContent", R"({"status":"a"} x)", simdjson::TAPE_ERROR),
        bad("twoValues", "{} {}", simdjson::TAPE_ERROR),
        bad("topLevelArray", "[]", simdjson::INCORRECT_TYPE),
        bad("topLevelString", R"("x")", simdjson::INCORRECT_TYPE),
        bad("numberForText", R"({"status":5})", simdjson::INCORRECT_TYPE),
        bad("boolForText", R"({"message":true})", simdjson::INCORRECT_TYPE),
        bad("objectForText", R"({"zel_version":{}})", simdjson::INCORRECT_TYPE),
        bad("textForUnusedNumber", R"({"settings":{"ShowNotes":"1"}})", simdjson::INCORRECT_TYPE),
        bad("fraction", R"({"settings":{"MaxLineButton":4.0}})", simdjson::INCORRECT_TYPE),
        bad("exponent", R"({"settings":{"MaxLineButton":1e2}})", simdjson::INCORRECT_TYPE),
        bad("aboveInt64", R"({"settings":{"MaxLineButton":9223372036854775808}})",
            simdjson::NUMBER_OUT_OF_RANGE),
        bad("belowInt64", R"({"blf":{"m":{"1":{"monitor":-9223372036854775809}}}})",
            simdjson::NUMBER_ERROR),
        bad("hugeNumberInUnknownMember", R"({"x":123456789012345678901234567890})",
            simdjson::NUMBER_ERROR),
        bad("wrongKindInUnusedRecord", R"({"user":{"fullname":1}})", simdjson::INCORRECT_TYPE),
        bad("textForRecord", R"({"theme":"x"})", simdjson::INCORRECT_TYPE),
        bad("arrayForRecord", R"({"codecs":[]})", simdjson::INCORRECT_TYPE),
        bad("blankInsideEmptyArray", R"({"phonebook":[ ]})", simdjson::INCORRECT_TYPE),
        bad("nonEmptyArray", R"({"phonebook":[1]})", simdjson::INCORRECT_TYPE),
        bad("textForMap", R"({"blf":"x"})", simdjson::INCORRECT_TYPE),
        bad("emptyArrayForBLFPage", R"({"blf":{"monitor":[]}})", simdjson::INCORRECT_TYPE),
        bad("numberForPhonebookEntry", R"({"phonebook":{"1":5}})", simdjson::INCORRECT_TYPE),
        bad("textForBLFMonitor", R"({"blf":{"m":{"1":{"monitor":"1"}}}})",
            simdjson::INCORRECT_TYPE),
        bad("invalidUtf8InText", "{\"status\":\"a\xff\"}", simdjson::UTF8_ERROR),
        bad("invalidUtf8InName", "{\"st\xc0\xafus\":\"a\"}", simdjson::UTF8_ERROR),
        bad("loneSurrogateEscape", R"({"status":"\ud800"})", simdjson::STRING_ERROR),
        bad("nulInsideText", "{\"status\":\"a\0b\"}"s, simdjson::UNESCAPED_CHARS),
        bad("nulAfterValue", "{}\0"s, simdjson::TAPE_ERROR),
        bad("deepNesting", R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
            simdjson::DEPTH_ERROR)),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A 50 MB answer, whole and cut short: read in full, or refused without reading past the end.
TEST(AnswerSize, FiftyMegabytes) {
    std::string body = R"({"status":"ok","phonebook":{)";
    std::size_t entries = 0;
    while (body.size() < 50'000'000) {
        if (entries > 0)
            body += ',';
        body += "\"" + std::to_string(entries) +
                R"(":{"Name":"Contact name that is long enough","PhoneNumber":"+31201234567"})";
        ++entries;
    }
    body += "}}";
    Result<ResponseData> answer = decodeResponse(body);
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_EQ(answer->Phonebook.size(), entries);
    EXPECT_EQ(answer->Phonebook.back().first, std::to_string(entries - 1));

    Result<ResponseData> truncated =
        decodeResponse(std::string_view(body).substr(0, body.size() - 1));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().message, simdjson::error_message(simdjson::TAPE_ERROR));
}

// Many keys with duplicates scattered through them: every key keeps its first place.
TEST(AnswerSize, DuplicatesInLargeMapKeepFirstPlace) {
    std::string body = R"({"blf":{"monitor":{)";
    for (int i = 0; i < 1000; ++i) {
        body += "\"k" + std::to_string(i) + R"(":{"Label":"first"},)";
    }
    for (int i = 999; i >= 0; i -= 3) {
        body += "\"k" + std::to_string(i) + R"(":{"Ext":"again"},)";
    }
    body += R"("last":{}}}})";
    Result<ResponseData> answer = decodeResponse(body);
    ASSERT_TRUE(answer) << answer.error().message;
    const BLFPage& page = answer->BLF.at(0).second;
    ASSERT_EQ(page.size(), 1001u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(page[i].first, "k" + std::to_string(i));
        BLFEntry expected =
            (999 - i) % 3 == 0 ? BLFEntry{.Ext = "again"} : BLFEntry{.Label = "first"};
        ASSERT_EQ(page[i].second, expected) << i;
    }
    EXPECT_EQ(page.back().first, "last");
}

// The demo account of the reference server must stay readable.
TEST(SampleAnswer, Decodes) {
    std::string body = test::readFile(std::string(TOLVANE_SOURCE_DIR) +
                                      "/tools/provisioning-server/sample-data/accounts/"
                                      "demo.quorvan.example/1001/answer.json");
    Result<ResponseData> answer = decodeResponse(body);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->Status, "success");
    EXPECT_EQ(answer->Phonebook.size(), 2u);
    EXPECT_EQ(answer->BLF.size(), 2u);
}

}  // namespace
}  // namespace tolvane
