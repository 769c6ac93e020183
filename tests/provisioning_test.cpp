// The provisioning request body and its escaping.
#include "exchange/request.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// One row of the escaping table. The name becomes the last part of the test's full name, so it has
// to be unique within the table and made of letters, digits or underscores.
struct EscapeCase {
    const char* name;
    // A std::string and not a C string, because one row holds a NUL byte in its input, which would
    // end a C string early.
    std::string input;
    std::string expected;  // without the surrounding quotation marks
};

// Keeps the test names that ctest lists short.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, Escapes) {
    std::string out;
    // The function appends, so the string starts out empty, and it writes the quotation marks
    // itself, which is why they are added to the expected text below.
    appendJsonString(out, GetParam().input);
    EXPECT_EQ(out, "\"" + GetParam().expected + "\"");
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Rules, EscapeTest,
    testing::Values(
        EscapeCase{"plain", "plain text 123", "plain text 123"},
        EscapeCase{"quoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
        EscapeCase{"shortEscapes", "\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        EscapeCase{"otherControls", "\x01\x1f\x0b"s + '\0', "\\u0001\\u001f\\u000b\\u0000"},
        EscapeCase{"delAndSlashUnchanged", "\x7f/", "\x7f/"},
        EscapeCase{"htmlCharacters", "<a>&", "\\u003ca\\u003e\\u0026"},
        EscapeCase{"lineSeparators", "x\u2028y\u2029z", "x\\u2028y\\u2029z"},
        EscapeCase{"nonAsciiUnchanged", "é€😀\u0080\uffff\U0010ffff", "é€😀\u0080\uffff\U0010ffff"},
        EscapeCase{"aroundSurrogates", "\ud7ff\ue000", "\ud7ff\ue000"},
        EscapeCase{"strayContinuation", "a\x80z", "a\\ufffdz"},
        EscapeCase{"invalidLead", "\xff\xfe\xc0\xc1", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"overlongTwoBytes", "\xc0\xaf", "\\ufffd\\ufffd"},
        EscapeCase{"overlongThreeBytes", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"overlongFourBytes", "\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"aboveUnicode", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        EscapeCase{"truncatedAtEnd", "x\xe2\x82", "x\\ufffd\\ufffd"},
        EscapeCase{"truncatedBeforeAscii", "\xf0\x9f\x98<", "\\ufffd\\ufffd\\ufffd\\u003c"},
        EscapeCase{"separatorBytesTruncated", "\xe2\x80", "\\ufffd\\ufffd"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(ProvisioningRequest, MembersInFixedOrderWithEscapes) {
    Config config;
    config.Domain = "a<b&c.example";
    config.SipUsername = "1001";
    config.SipPassword = "p\"w";
    config.ThemeVersion = "not sent";
    EXPECT_EQ(encodeProvisioningRequest(config),
              R"({"appletversion":"1.3.0","domain":"a\u003cb\u0026c.example",)"
              R"("password":"p\"w","user":"1001"})");
}

TEST(ProvisioningRequest, EmptyFieldsAreStillSent) {
    EXPECT_EQ(encodeProvisioningRequest(Config{}),
              R"({"appletversion":"1.3.0","domain":"","password":"","user":""})");
}

}  // namespace
}  // namespace tolvane
