// Reading the provisioning answer: good answers against their fields, bad ones against the error.
#include "exchange/response.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>

#include "scratch.h"

// Every allocation of this test program is counted, so that a test can tell how much memory a
// decode held at its peak. The size sits in front of each block.
namespace {
// Sum of the sizes asked for and not yet freed. The headers are left out, so the figure is what
// the callers requested and not what malloc handed out.
std::size_t liveBytes = 0;
// Highest value liveBytes has reached. It never falls by itself, so a test that wants the peak of
// one step first sets it back to liveBytes.
std::size_t peakBytes = 0;
// One full unit of the strictest ordinary alignment, although a size_t may need less. With a
// smaller offset the address handed out could lose the alignment that malloc gave the block. Where
// the unit is 16, a request for 100 bytes takes 116 and returns the address 16 bytes into the
// block.
constexpr std::size_t header = alignof(std::max_align_t);
}  // namespace

// Replaces the global operator for the whole program. The standard library's default array and
// nothrow forms call this one, so they are counted too. The forms for over-aligned types are
// separate operators and are not.
void* operator new(std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + header));
    // Callers of this form do not check for null, so failure has to be thrown. The counters are
    // still untouched at this point.
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    liveBytes += size;
    // Updated at each allocation, because the total can only reach a new high here and not when
    // memory is freed.
    peakBytes = std::max(peakBytes, liveBytes);
    return block + header;
}
// Must stay the counterpart of the operator above: it steps back over the header to find both the
// size to subtract and the address that malloc returned. Passing the caller's own pointer to free
// would be wrong, since it points into the middle of the block.
void operator delete(void* p) noexcept {
    // Deleting a null pointer is allowed and has no header to read.
    if (p == nullptr) {
        return;
    }
    char* block = static_cast<char*>(p) - header;
    liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}
// The compiler may pick this form when it knows the size. It ignores that argument and relies on
// the stored size, so both forms subtract exactly what was added.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace tolvane {
namespace {

using namespace std::string_literals;

// One row for AnswerTest, used by the Good and Bad tables alike. The presence of an error decides
// which of the two outcomes is checked.
struct AnswerCase {
    const char* name;
    // Held as a std::string so that a body can contain NUL bytes. Rows that do are written with
    // the s suffix, since a plain literal would be cut at the first NUL.
    std::string body;
    ResponseData expected;  // when `error` is absent
    // The default lets a row for a good answer leave the member out.
    std::optional<std::string> error = std::nullopt;
};

// Builds a row that must fail. The expected data stays empty because it is not compared. The error
// text is complete, position included: {"status":"a" has 13 characters, so running out of input
// there is reported at column 14, one past the last character read.
AnswerCase bad(const char* name, std::string body, std::string error) {
    return AnswerCase{name, std::move(body), {}, std::move(error)};
}

// Keeps the test names that ctest lists short.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// Instantiated twice. The prefixes Good and Bad keep the two sets of test names apart, so a row's
// name only has to be unique within its own table.
class AnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, Decodes) {
    const AnswerCase& c = GetParam();
    Result<ResponseData> answer = decodeResponse(c.body);
    if (c.error) {
        // Fatal, because the error may only be read from a result that holds one.
        ASSERT_FALSE(answer) << "decoded although it should fail";
        EXPECT_EQ(answer.error().message, *c.error);
    } else {
        // Fatal for the opposite reason: the value is read next. If the decode fails, its message
        // is printed and shows where the body was refused.
        ASSERT_TRUE(answer) << answer.error().message;
        // Compares the whole structure, so a field that was filled although the body did not name
        // it is caught as well.
        EXPECT_EQ(*answer, c.expected);
    }
}

// Every field holds a value of its own, so that two fields swapped in the decoder are caught.
const std::string fullAnswer = R"({
  "status": "success", "message": "Provisioned", "zel_version": "7",
  "theme": {"version": "2.0", "file": "blue.zip"},
  "language": {"version": "5", "file": "nl.json"},
  "codecs": {"1": "opus", "2": "G722", "3": "G729", "4": "PCMA"},
  "user": {"fullname": "Ann Smit", "extension": "1001", "firstName": "Ann",
           "prefixLastName": "van", "lastName": "Smit"},
  "settings": {"BrowserURL": "https://b", "ContactURL": "https://c", "ShowNotes": 11,
               "Theme": "dark", "AP_ServerURL": "x", "AP_RemoveManuallyConfiguredBLF": 12,
               "AP_Username": "u", "AP_Password": "p", "WebSearchURL": "https://s?q=",
               "WebSearchEnabled": 13, "ShowBrowserButton": 14, "MaxLineButton": 15},
  "phonebook": {"12": {"Name": "Bo", "SecondName": "B", "Company": "Q", "PhoneNumber": "1",
                       "Department": "D", "MobileNumber": "06"},
                "7": {"Name": "Cy"}},
  "blf": {"monitor": {"1": {"Label": "L", "Label2": "L2", "Ext": "1002", "monitor": 1}},
          "personal": {}}
})";

// The counterpart of fullAnswer. The inner records are filled by position, so the values must
// follow the order in which the fields are declared, and moving a field in the header means moving
// its value here. The phonebook keeps the order of the body, 12 before 7, and is not sorted by
// number. The empty page "personal" stays as an entry of its own.
ResponseData fullExpected() {
    return ResponseData{
        .Status = "success",
        .Message = "Provisioned",
        .ZELVersion = "7",
        .Theme = {.Version = "2.0", .File = "blue.zip"},
        .Language = {.Version = "5", .File = "nl.json"},
        .Codecs = {"opus", "G722", "G729", "PCMA"},
        .User = {"Ann Smit", "1001", "Ann", "van", "Smit"},
        .Settings = {"https://b", "https://c", 11, "dark", "x", 12, "u", "p", "https://s?q=", 13,
                     14, 15},
        .Phonebook = {{"12", {"Bo", "B", "Q", "1", "D", "06"}}, {"7", {.Name = "Cy"}}},
        .BLF = {{"monitor", {{"1", {"L", "L2", "1002", 1}}}}, {"personal", {}}},
    };
}

// Repeated members follow three rules. A repeated text takes the later value. A repeated record
// such as theme merges: version 1 with file f, then version 2, gives version 2 with file f. A
// repeated map is replaced whole, while a repeated key inside one map keeps its place but starts
// afresh: 1 with a Company, then 2, then 1 again gives 1 without the Company, followed by 2. Null
// leaves texts, numbers and records as they were but empties a map, and a map also accepts [] as
// empty.
INSTANTIATE_TEST_SUITE_P(
    Good, AnswerTest,
    testing::Values(
        AnswerCase{"everyField", fullAnswer, fullExpected()},
        // Windows editors save JSON with a byte order mark: one at the very start is passed over.
        AnswerCase{"byteOrderMark", "\xEF\xBB\xBF" + fullAnswer, fullExpected()},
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
            "escapesInText", R"({"status":"\u00e9\ud83d\ude00\n\"\/"})", {.Status = "é😀\n\"/"}},
        // One badly encoded name must not stop provisioning for everyone: each byte that is not
        // UTF-8 reads as U+FFFD, and so does a surrogate escape that is not half of a pair.
        AnswerCase{"latin1InText",
                   "{\"phonebook\":{\"1\":{\"Name\":\"Jos\xe9 M\xfcller\"}},\"status\":\"a\xff\"}",
                   {.Status = "a\uFFFD", .Phonebook = {{"1", {.Name = "Jos\uFFFD M\uFFFDller"}}}}},
        AnswerCase{
            "illFormedSequences",
            "{\"status\":\"\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe2\x82\"}",
            {.Status = "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD"}},
        AnswerCase{"illFormedNameMatchesNothing", "{\"st\xc0\xafus\":\"a\"}", {}},
        AnswerCase{"loneSurrogates",
                   R"({"status":"\ud800|\udfff|\ud800\u0041|\ud83d\ud83d\ude00|\udc00\ud800"})",
                   {.Status = "\uFFFD|\uFFFD|\uFFFDA|\uFFFD😀|\uFFFD\uFFFD"}},
        AnswerCase{"nulEscapeIsText", R"({"status":"a\u0000b"})", {.Status = "a\0b"s}},
        // Numbers are only converted where a whole-number field reads them.
        AnswerCase{
            "hugeNumbersInSkippedMembers",
            R"({"x":1e400,"y":18446744073709551616,"z":123456789012345678901234567890,)"
            R"("settings":{"Other":-1e-400,"MaxLineButton":2},"blf":{"m":{"1":{"n":1E+9}}}})",
            {.Settings = {.MaxLineButton = 2}, .BLF = {{"m", {{"1", {}}}}}}},
        // Brackets nest as deep as the body goes: nothing recurses on them.
        AnswerCase{
            "deepNestingInSkippedMember",
            R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"status":"a"})",
            {.Status = "a"}}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Errors name the place: line and column (in characters) and, for a value of the wrong kind, the
// member's path.
INSTANTIATE_TEST_SUITE_P(
    Bad, AnswerTest,
    testing::Values(
        bad("empty", "", "unexpected end of JSON input (line 1, column 1)"),
        bad("blank", "  \n", "unexpected end of JSON input (line 2, column 1)"),
        bad("truncatedObject", R"({"status":"a")",
            "unexpected end of JSON input (line 1, column 14)"),
        bad("truncatedString", R"({"status":"a)",
            "unexpected end of JSON input (line 1, column 13)"),
        bad("trailingContent", R"({"status":"a"} x)",
            "invalid character 'x' after top-level value (line 1, column 16)"),
        bad("twoValues", "{} {}", "invalid character '{' after top-level value (line 1, column 4)"),
        bad("trailingComma", "{\"status\":\"a\",\n }",
            "invalid character '}' looking for beginning of object key string (line 2, column 2)"),
        bad("missingColon", R"({"status" "a"})",
            "invalid character '\"' after object key (line 1, column 11)"),
        bad("missingComma", R"({"x":[1 2]})",
            "invalid character '2' after array element (line 1, column 9)"),
        bad("leadingZero", R"({"x":01})",
            "invalid character '1' after object key:value pair (line 1, column 7)"),
        bad("bareMinus", R"({"x":-})",
            "invalid character '}' in numeric literal (line 1, column 7)"),
        bad("bareDecimalPoint", R"({"x":1.})",
            "invalid character '}' after decimal point in numeric literal (line 1, column 8)"),
        bad("bareExponent", R"({"x":1e+})",
            "invalid character '}' in exponent of numeric literal (line 1, column 9)"),
        bad("misspeltLiteral", R"({"x":nul})",
            "invalid character '}' in literal null (expecting 'l') (line 1, column 9)"),
        bad("unknownEscape", R"({"x":"\x"})",
            "invalid character 'x' in string escape code (line 1, column 8)"),
        bad("shortUnicodeEscape", R"({"x":"\u12"})",
            "invalid character '\"' in \\u hexadecimal character escape (line 1, column 11)"),
        bad("nulInsideText", "{\"status\":\"a\0b\"}"s,
            "invalid byte 0x00 in string literal (line 1, column 13)"),
        bad("nulAfterValue", "{}\0"s, "invalid byte 0x00 after top-level value (line 1, column 3)"),
        bad("byteOrderMarkAfterSpace", " \xEF\xBB\xBF{}",
            "invalid byte 0xef looking for beginning of value (line 1, column 2)"),
        bad("secondByteOrderMark", "\xEF\xBB\xBF\xEF\xBB\xBF{}",
            "invalid byte 0xef looking for beginning of value (line 1, column 1)"),
        bad("byteOrderMarkAfterValue", "{}\xEF\xBB\xBF",
            "invalid byte 0xef after top-level value (line 1, column 3)"),
        bad("columnCountsCharacters", "{\"x\":\"\xc3\xa9\xf0\x9f\x98\x80\",\n\"y\":?}",
            "invalid character '?' looking for beginning of value (line 2, column 5)"),
        bad("topLevelArray", "[]",
            "expected an object at the top level, found an array (line 1, column 1)"),
        bad("topLevelString", R"("x")",
            "expected an object at the top level, found text (line 1, column 1)"),
        bad("numberForText", R"({"status":5})",
            "expected text at status, found a number (line 1, column 11)"),
        bad("boolForText", R"({"message":true})",
            "expected text at message, found true (line 1, column 12)"),
        bad("objectForText", R"({"zel_version":{}})",
            "expected text at zel_version, found an object (line 1, column 16)"),
        bad("textForUnusedNumber", R"({"settings":{"ShowNotes":"1"}})",
            "expected a whole number at settings.ShowNotes, found text (line 1, column 26)"),
        bad("fraction", R"({"settings":{"MaxLineButton":4.0}})",
            "expected a whole number at settings.MaxLineButton, found the number 4.0 (line 1, "
            "column 30)"),
        bad("exponent", R"({"settings":{"MaxLineButton":1e2}})",
            "expected a whole number at settings.MaxLineButton, found the number 1e2 (line 1, "
            "column 30)"),
        bad("aboveInt64", R"({"settings":{"MaxLineButton":9223372036854775808}})",
            "the number 9223372036854775808 at settings.MaxLineButton is outside the range of a "
            "64-bit whole number (line 1, column 30)"),
        bad("belowInt64", R"({"blf":{"m":{"1":{"monitor":-9223372036854775809}}}})",
            "the number -9223372036854775809 at blf.m.1.monitor is outside the range of a 64-bit "
            "whole number (line 1, column 29)"),
        bad("longNumberIsCut", R"({"settings":{"ShowNotes":)" + std::string(100, '9') + "}}",
            "the number " + std::string(40, '9') +
                "\xE2\x80\xA6 at settings.ShowNotes is outside the range of a 64-bit whole number "
                "(line 1, column 26)"),
        bad("wrongKindInUnusedRecord", R"({"user":{"fullname":1}})",
            "expected text at user.fullname, found a number (line 1, column 21)"),
        bad("textForRecord", R"({"theme":"x"})",
            "expected an object at theme, found text (line 1, column 10)"),
        bad("arrayForRecord", R"({"codecs":[]})",
            "expected an object at codecs, found an array (line 1, column 11)"),
        bad("blankInsideEmptyArray", R"({"phonebook":[ ]})",
            "expected an object at phonebook, found an array (line 1, column 14)"),
        bad("nonEmptyArray", R"({"phonebook":[1]})",
            "expected an object at phonebook, found an array (line 1, column 14)"),
        bad("textForMap", R"({"blf":"x"})",
            "expected an object at blf, found text (line 1, column 8)"),
        bad("emptyArrayForBLFPage", R"({"blf":{"monitor":[]}})",
            "expected an object at blf.monitor, found an array (line 1, column 19)"),
        bad("numberForPhonebookEntry", R"({"phonebook":{"1":5}})",
            "expected an object at phonebook.1, found a number (line 1, column 19)"),
        bad("textForBLFMonitor", R"({"blf":{"m":{"1":{"monitor":"1"}}}})",
            "expected a whole number at blf.m.1.monitor, found text (line 1, column 29)"),
        // The body counts as checked whole before any member is read: a syntax error after a
        // wrong kind, inside the same object or further out, is the one reported.
        bad("syntaxErrorOutranksEarlierWrongKind",
            R"({"phonebook":{"1":{"Name":5,"x":[1,{"y":tru]}},"after":1})",
            "invalid character ']' in literal true (expecting 'e') (line 1, column 44)"),
        bad("syntaxErrorAfterWrongKindAtTopLevel", R"([1,2] x)",
            "invalid character 'x' after top-level value (line 1, column 7)"),
        bad("laterWrongKindsDoNotReplaceTheFirst", R"({"status":1,"message":2})",
            "expected text at status, found a number (line 1, column 11)")),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A 50 MB answer, whole and cut short: read in full, or refused without reading past the end.
TEST(AnswerSize, FiftyMegabytes) {
    std::string body = R"({"status":"ok","phonebook":{)";
    // Serves both as the next key and as the number of entries expected at the end.
    std::size_t entries = 0;
    // The length is checked before an entry is added, so the body ends slightly above 50 million
    // bytes.
    while (body.size() < 50'000'000) {
        // The comma goes in front of each entry except the first, because a trailing comma is a
        // syntax error for the decoder.
        if (entries > 0) {
            body += ',';
        }
        body += "\"" + std::to_string(entries) +
                R"(":{"Name":"Contact name that is long enough","PhoneNumber":"+31201234567"})";
        ++entries;
    }
    // The first brace closes the phonebook and the second the whole object. The second is the one
    // cut off below.
    body += "}}";
    Result<ResponseData> answer = decodeResponse(body);
    ASSERT_TRUE(answer) << answer.error().message;
    // Fatal, because back() on an empty list would be undefined.
    ASSERT_EQ(answer->Phonebook.size(), entries);
    // The last key read must be the last one written, which shows that the end of the body was
    // reached and the order kept.
    EXPECT_EQ(answer->Phonebook.back().first, std::to_string(entries - 1));

    // A view into the same buffer, not a copy, so the missing brace still lies directly behind its
    // end. A decoder that read one byte too far would find it and succeed, and the next check
    // would fail.
    Result<ResponseData> truncated =
        decodeResponse(std::string_view(body).substr(0, body.size() - 1));
    ASSERT_FALSE(truncated);
    // The body is one line of ASCII, so bytes and columns agree. The view holds size - 1
    // characters and the input ends one column after them, at column size.
    EXPECT_EQ(truncated.error().message,
              "unexpected end of JSON input (line 1, column " + std::to_string(body.size()) + ")");
}

// Many keys with duplicates scattered through them: every key keeps its first place.
TEST(AnswerSize, DuplicatesInLargeMapKeepFirstPlace) {
    // Builds one page in three steps: a thousand distinct keys, then repeats of every third one,
    // then a closing key.
    std::string body = R"({"blf":{"monitor":{)";
    for (int i = 0; i < 1000; ++i) {
        body += "\"k" + std::to_string(i) + R"(":{"Label":"first"},)";
    }
    // Runs downwards through 999, 996 and so on to 0, which makes 334 repeats. They arrive in the
    // reverse of the first order, so a decoder that moved a repeated key to the end would give a
    // visibly different list.
    for (int i = 999; i >= 0; i -= 3) {
        body += "\"k" + std::to_string(i) + R"(":{"Ext":"again"},)";
    }
    // The loops leave a comma behind, so one more member is needed before the three closing
    // braces. It also shows that a new key still goes to the end after all the repeats.
    body += R"("last":{}}}})";
    Result<ResponseData> answer = decodeResponse(body);
    ASSERT_TRUE(answer) << answer.error().message;
    const BLFPage& page = answer->BLF.at(0).second;
    // The 1000 numbered keys and "last", with nothing added for the repeats. Fatal, because the
    // loop below indexes the page without a bounds check.
    ASSERT_EQ(page.size(), 1001u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(page[i].first, "k" + std::to_string(i));
        // Mirrors the steps of the second loop: 999 and 996 give a remainder of 0 and were
        // repeated, 998 gives 1 and was not. A repeated key holds only Ext, because its second
        // value replaces the first and does not merge with the Label.
        BLFEntry expected =
            (999 - i) % 3 == 0 ? BLFEntry{.Ext = "again"} : BLFEntry{.Label = "first"};
        ASSERT_EQ(page[i].second, expected) << i;
    }
    EXPECT_EQ(page.back().first, "last");
}

// Members that are read from their raw bytes ("[]") once cost a search of the whole body each;
// repeated half a million times, the decode must still be one pass.
TEST(AnswerSize, RepeatedEmptyArraysReadInOnePass) {
    // Both maps are repeated on purpose, since each accepts [] in place of an object. Two members
    // in each of 250,000 rounds make the half million.
    std::string body = "{";
    for (int i = 0; i < 250'000; ++i) {
        body += R"("phonebook":[],"blf":[],)";
    }
    // Ends the list without a trailing comma. Reading this value back shows that the decoder got
    // past all the repeats before it.
    body += R"("status":"ok"})";
    Result<ResponseData> answer = decodeResponse(body);
    ASSERT_TRUE(answer) << answer.error().message;
    // The expectations check the result only. The cost of searching the body again for each member
    // would show in how long the test runs.
    EXPECT_EQ(answer->Status, "ok");
}

// Memory follows the distinct keys of a map, not the number of members in the body: a map that
// repeats one key keeps one entry.
TEST(AnswerSize, RepeatedKeysDoNotReserveMemoryPerMember) {
    // Each repeat takes 17 bytes, so eight million bytes hold about 470,000 members under a single
    // key.
    std::string body = R"({"phonebook":{)";
    while (body.size() < 8'000'000) {
        body += R"("1":{"Name":"x"},)";
    }
    // The closing member carries a different name, so the result tells whether the last of the
    // repeats was the one kept.
    body += R"("1":{"Name":"last"}}})";
    // Taken once the body is complete, so that its own eight megabytes do not count as memory of
    // the decode.
    std::size_t before = liveBytes;
    // Earlier tests may have pushed the peak far higher. Without this reset their figure would be
    // measured in place of this decode's.
    peakBytes = liveBytes;
    Result<ResponseData> answer = decodeResponse(body);
    // Read straight after the decode, before the assertions can allocate anything. It covers the
    // result as well as the working memory, but only the part above the starting level.
    std::size_t peak = peakBytes - before;
    ASSERT_TRUE(answer) << answer.error().message;
    // Fatal, because the first entry is read next.
    ASSERT_EQ(answer->Phonebook.size(), 1u);
    EXPECT_EQ(answer->Phonebook[0].second.Name, "last");
    // The limit is 65,536 bytes. Reserving even one byte for each of the 470,000 or so members
    // would exceed it, while a single entry with short texts needs only a small part.
    EXPECT_LT(peak, 64u * 1024) << "bytes held at the peak of the decode";
}

// The counter sees what the C++ runtime allocates in its own code too, or a decode's peak would
// leave that memory out: a path keeps the list of its parts in a block that the runtime's own
// functions allocate, far larger here than the path's text.
TEST(AnswerSize, CountsTheRuntimesOwnAllocations) {
    // Large enough to tell the list of parts from the text: joined by slashes, the thousand parts
    // make only 1999 characters.
    constexpr std::size_t parts = 1000;
    std::string text = "a";
    for (std::size_t i = 1; i < parts; ++i) {
        text += "/a";
    }
    // Taken after the text is built, so the string and its growth are not part of the difference.
    const std::size_t before = liveBytes;
    {
        // Given a block of its own so that the path is destroyed, and its memory returned, before
        // the final comparison.
        std::filesystem::path path(text);
        // Storage for a thousand path objects is far more than the 1999 characters, so counting
        // the text alone could not satisfy this.
        EXPECT_GE(liveBytes - before, parts * sizeof(std::filesystem::path));
    }
    // An exact match shows that the blocks are also released through the operators above. Memory
    // counted when taken but freed some other way would leave the total too high.
    EXPECT_EQ(liveBytes, before);
}

// The demo account of the reference server must stay readable.
TEST(SampleAnswer, Decodes) {
    // The path starts from the source folder given to the build, so the test does not depend on
    // the directory it is run from.
    std::string body = test::readFile(std::string(TOLVANE_SOURCE_DIR) +
                                      "/tools/provisioning-server/sample-data/accounts/"
                                      "demo.quorvan.example/1001/answer.json");
    Result<ResponseData> answer = decodeResponse(body);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->Status, "success");
    // This count and the next describe the sample file itself, so adding or removing phonebook
    // entries or pages there means changing them here too.
    EXPECT_EQ(answer->Phonebook.size(), 300u);
    EXPECT_EQ(answer->BLF.size(), 2u);
}

}  // namespace
}  // namespace tolvane
