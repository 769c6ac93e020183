// Text helpers shared by the units: UTF-8, white space, hexadecimal, ASCII case. Each rule lives
// here once, so that the reader and the writer of a format can never disagree on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// Length (1-4) of the well-formed UTF-8 sequence at the start of `text`, or 0 when the bytes there
// do not start one (empty, stray continuation byte, overlong form, surrogate, above U+10FFFF,
// truncated). Follows the Unicode definition of well-formed UTF-8 exactly.
std::size_t utf8SequenceLength(std::string_view text) noexcept;

// One decoded sequence: its code point and its length in bytes (0 when ill-formed, and then the
// code point is U+FFFD).
struct Utf8Character {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// Decodes the sequence at the start of `text` by the same rule as utf8SequenceLength.
Utf8Character decodeUtf8(std::string_view text) noexcept;

// Decodes the sequence that ends `text`: the last well-formed sequence, or length 0 when the
// bytes at the end do not finish one.
Utf8Character decodeLastUtf8(std::string_view text) noexcept;

bool isValidUtf8(std::string_view text) noexcept;

// Appends the UTF-8 form of a code point (a surrogate or a value above U+10FFFF becomes U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

// The characters with the Unicode White_Space property.
bool isWhiteSpace(char32_t codePoint) noexcept;

// `text` without white space at either end. Only whole UTF-8 sequences are stripped: a byte that
// is not part of one is never white space.
std::string_view trimWhiteSpace(std::string_view text) noexcept;

inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Case folding of ASCII letters only, whatever the locale.
constexpr char asciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equality of two texts ignoring the case of ASCII letters only.
constexpr bool asciiEqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether `text` begins with `prefix`, ignoring the case of ASCII letters only.
constexpr bool asciiStartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && asciiEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Text from outside quoted for a message: in quotation marks, with quotation marks, backslashes
// and control bytes escaped, so that the message stays on one line.
std::string quotedForMessage(std::string_view text);

// Appends the two lower-case hexadecimal digits of a byte.
void appendHexByte(std::string& out, unsigned char byte);

}  // namespace tolvane
