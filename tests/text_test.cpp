// UTF-8 well-formedness at every boundary, decoding, encoding, hexadecimal and ASCII case.
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace tolvane;

namespace {

// Tables of byte sequences and code points run through the text functions, with the expected
// results written out by hand. One table serves length, decoding and validation together, so the
// three cannot drift apart; others cover the last character of a text and encoding, which is also
// decoded back. Long texts, hexadecimal and case folding have tests of their own. The checks are
// EXPECTs, so a failing row does not stop the rest, and the traces in the loops tell which row or
// position it was.
struct SequenceCase {
    std::string_view name;
    std::string_view bytes;
    std::size_t length;      // of the sequence at the start, 0 when ill-formed
    char32_t codePoint = 0;  // when well-formed
};

// Rows sit on both sides of each limit, where an off-by-one would show. NUL needs its length
// given, as a view made from a plain literal ends at the first zero byte. Literals such as "\xC3"
// "a" are split because a hex escape takes in every hex digit that follows, and "a" is one.
const SequenceCase sequenceCases[] = {
    {"empty", "", 0},
    {"NUL", std::string_view("\0", 1), 1, 0x00},
    {"U+007F, last of one byte", "\x7F", 1, 0x7F},
    {"U+0080, first of two bytes", "\xC2\x80", 2, 0x80},
    {"U+07FF, last of two bytes", "\xDF\xBF", 2, 0x7FF},
    {"U+0800, first of three bytes", "\xE0\xA0\x80", 3, 0x800},
    {"U+D7FF, before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
    {"U+D800, first surrogate", "\xED\xA0\x80", 0},
    {"U+DFFF, last surrogate", "\xED\xBF\xBF", 0},
    {"U+E000, after the surrogates", "\xEE\x80\x80", 3, 0xE000},
    {"U+FFFF, last of three bytes", "\xEF\xBF\xBF", 3, 0xFFFF},
    {"U+10000, first of four bytes", "\xF0\x90\x80\x80", 4, 0x10000},
    {"U+10FFFF, last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    {"U+110000, above the range", "\xF4\x90\x80\x80", 0},
    {"F5 lead, above the range", "\xF5\x80\x80\x80", 0},
    {"FF byte", "\xFF", 0},
    {"overlong C0 80", "\xC0\x80", 0},
    {"overlong C1 BF", "\xC1\xBF", 0},
    {"overlong E0 80 80", "\xE0\x80\x80", 0},
    {"overlong E0 9F BF", "\xE0\x9F\xBF", 0},
    {"overlong F0 80 80 80", "\xF0\x80\x80\x80", 0},
    {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", 0},
    {"stray continuation", "\x80", 0},
    {"stray continuation BF",
     "\xBF"
     "a",
     0},
    {"truncated two bytes", "\xC3", 0},
    {"truncated three bytes", "\xE2\x82", 0},
    {"truncated four bytes", "\xF0\x9F\x98", 0},
    {"lead followed by ASCII",
     "\xC3"
     "a",
     0},
    {"bad third byte",
     "\xE2\x82"
     "a",
     0},
    {"bad fourth byte", "\xF0\x9F\x98\xC0", 0},
    {"only the first sequence counts", "\xC3\xA9\xFF", 2, 0xE9},
};

}  // namespace

TEST(Utf8, SequenceAtTheStart) {
    for (const auto& c : sequenceCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8SequenceLength(c.bytes), c.length);
        Utf8Character decoded = decodeUtf8(c.bytes);
        EXPECT_EQ(decoded.length, c.length);
        // Failure shows in the length 0, not in the code point: a genuine U+FFFD decodes to the
        // same value, but with length 3.
        EXPECT_EQ(decoded.codePoint, c.length == 0 ? U'\uFFFD' : c.codePoint);
        // A whole text of just this sequence is valid exactly when the sequence is.
        if (c.length == c.bytes.size() || c.length == 0) {
            // Empty text has length 0 and is still valid, hence the second condition. The row C3
            // A9 FF never gets here: its length 2 is neither 0 nor its 3 bytes, and the whole text
            // is ill-formed although its start is not.
            EXPECT_EQ(isValidUtf8(c.bytes), c.length != 0 || c.bytes.empty());
        }
    }
}

TEST(Utf8, SequenceAtTheEnd) {
    struct Case {
        std::string_view bytes;
        std::size_t length;
        char32_t codePoint;
    };
    // A lead byte must account for exactly the bytes up to the end. In C3 A9 A9 the lead claims
    // two of the three, so the last byte belongs to no character and the result is length 0, not
    // the character before it.
    const Case cases[] = {
        {"", 0, U'\uFFFD'},
        {"ab", 1, U'b'},
        {"a\xC3\xA9", 2, 0xE9},
        {"\xE2\x80\xAF", 3, 0x202F},
        {"x\xF0\x9F\x98\x80", 4, 0x1F600},
        {"a\x80", 0, U'\uFFFD'},                 // stray continuation
        {"\xC3\xA9\xA9", 0, U'\uFFFD'},          // one continuation too many
        {"\x80\x80\x80\x80\x80", 0, U'\uFFFD'},  // nothing but continuations
        {"a\xE2\x80", 0, U'\uFFFD'},             // truncated
        {"a\xC3", 0, U'\uFFFD'},                 // a lead byte last
        {"\xED\xA0\x80", 0, U'\uFFFD'},          // surrogate
    };
    for (const auto& c : cases) {
        // Printed as a std::string, bytes that are not text appear as escapes, so ill-formed rows
        // stay readable in the trace.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        Utf8Character last = decodeLastUtf8(c.bytes);
        EXPECT_EQ(last.length, c.length);
        EXPECT_EQ(last.codePoint, c.codePoint);
    }
}

// The eight-byte steps must not skip a bad byte at any place in or after a block.
TEST(Utf8, ValidatesEveryPositionOfLongText) {
    // 37 is four blocks of eight and five bytes over, so the insertions below fall in full blocks
    // and in the remainder.
    const std::string ascii(37, 'a');
    EXPECT_TRUE(isValidUtf8(ascii));
    // `<=` includes the insertion after the last letter, where the truncated sequence meets the
    // end of the text instead of an "a".
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        SCOPED_TRACE(at);
        std::string bad = ascii;
        bad.insert(at, "\xFF");
        EXPECT_FALSE(isValidUtf8(bad));
        std::string truncated = ascii;
        truncated.insert(at, "\xE2\x82");
        EXPECT_FALSE(isValidUtf8(truncated));
        std::string good = ascii;
        // Inserted at 5, 6 or 7, these four bytes straddle the first block's edge, which must not
        // make them invalid.
        good.insert(at, "\xF0\x9F\x98\x80");
        EXPECT_TRUE(isValidUtf8(good));
    }
    // A view into a longer buffer ends where the view ends, not where the bytes do.
    std::string_view text = "abcdefghijk\xC3\xA9";
    // The view holds eleven letters and the lead C3. Its A9 lies right behind the view, so a check
    // reading on would find a whole character and pass.
    EXPECT_FALSE(isValidUtf8(text.substr(0, 12)));
    EXPECT_TRUE(isValidUtf8(text));
}

TEST(Utf8, EncodesEveryRangeAndReplacesWhatHasNoForm) {
    struct Case {
        char32_t codePoint;
        std::string_view bytes;
    };
    const Case cases[] = {
        {0x00, std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, replacementCharacter},
        {0xDFFF, replacementCharacter},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, replacementCharacter},
        {0xFFFFFFFF, replacementCharacter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
        // The "<" shows that the function appends and leaves what the string already held.
        std::string out = "<";
        appendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "<" + std::string(c.bytes));
        Utf8Character back = decodeUtf8(c.bytes);
        EXPECT_EQ(back.length, c.bytes.size());
        // Surrogates and values above 0x10FFFF do not survive the round trip: 0xD800 is written as
        // the replacement character and comes back as U+FFFD.
        EXPECT_EQ(back.codePoint, c.bytes == replacementCharacter ? U'\uFFFD' : c.codePoint);
    }
}

TEST(Hex, EveryByteGivesTwoLowerCaseDigits) {
    std::string out;
    // 0x00 and 0x09 need their leading zero, 0x09 and 0x0A lie where digits give way to letters,
    // and bytes from 0x80 up would turn negative in a signed char.
    for (unsigned byte : {0x00u, 0x09u, 0x0Au, 0x7Fu, 0x80u, 0xA5u, 0xFFu}) {
        appendHexByte(out, static_cast<unsigned char>(byte));
    }
    EXPECT_EQ(out, "00090a7f80a5ff");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    static_assert(asciiLower('A') == 'a' && asciiLower('Z') == 'z');
    std::string folded;
    // "@", "[", "`" and "{" are the neighbours of A, Z, a and z, so a range one too wide would
    // change them. C3 89 is an upper-case letter in UTF-8, whose bytes must pass through
    // unchanged.
    for (char c : std::string_view("@AZ[`az{09 \xC3\x89\xC0")) {
        folded += asciiLower(c);
    }
    EXPECT_EQ(folded, "@az[`az{09 \xC3\x89\xC0");
}
