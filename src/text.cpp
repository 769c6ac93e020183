// UTF-8 well-formedness and decoding, hexadecimal digits, Unicode white space.
#include "text.h"

#include <cstdint>
#include <cstring>

namespace tolvane {

namespace {

constexpr unsigned char byteAt(std::string_view text, std::size_t i) noexcept {
    return static_cast<unsigned char>(text[i]);
}

}  // namespace

// The table of well-formed byte sequences in the Unicode standard (chapter 3): the lead byte
// fixes the length and the allowed range of the second byte; every later byte is 80..BF.
std::size_t utf8SequenceLength(std::string_view text) noexcept {
    if (text.empty()) {
        return 0;
    }
    unsigned char lead = byteAt(text, 0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // below U+0800 would be overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // D800..DFFF are surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;  // below U+10000 would be overlong
        } else if (lead == 0xF4) {
            high = 0x8F;  // above U+10FFFF
        }
    } else {
        return 0;  // continuation byte, C0/C1 (always overlong), F5..FF
    }
    if (text.size() < length || byteAt(text, 1) < low || byteAt(text, 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byteAt(text, i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

Utf8Character decodeUtf8(std::string_view text) noexcept {
    std::size_t length = utf8SequenceLength(text);
    if (length == 0) {
        return {U'\uFFFD', 0};
    }
    static constexpr unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t codePoint = byteAt(text, 0) & leadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        codePoint = codePoint << 6 | (byteAt(text, i) & 0x3F);
    }
    return {codePoint, length};
}

Utf8Character decodeLastUtf8(std::string_view text) noexcept {
    // A sequence is at most four bytes, so its start is among the last four; the first candidate
    // that decodes to exactly the rest of the text is the one.
    std::size_t candidates = text.size() < 4 ? text.size() : 4;
    for (std::size_t back = 1; back <= candidates; ++back) {
        std::size_t start = text.size() - back;
        if (back < candidates && (byteAt(text, start) & 0xC0) == 0x80) {
            continue;  // a continuation byte: the sequence starts further back
        }
        Utf8Character last = decodeUtf8(text.substr(start));
        if (last.length != back) {
            return {U'\uFFFD', 0};
        }
        return last;
    }
    return {U'\uFFFD', 0};
}

bool isValidUtf8(std::string_view text) noexcept {
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size) {
        // Long ASCII runs (most bodies) go eight bytes per step.
        while (size - i >= 8) {
            std::uint64_t block;
            std::memcpy(&block, text.data() + i, sizeof block);
            if ((block & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        if (i == size) {
            break;
        }
        if (byteAt(text, i) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
        out += replacementCharacter;
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | codePoint >> 18);
        out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += replacementCharacter;
    }
}

void appendHexByte(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

bool isWhiteSpace(char32_t codePoint) noexcept {
    switch (codePoint) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case 0x85:
        case 0xa0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202f:
        case 0x205f:
        case 0x3000:
            return true;
        default:
            return codePoint >= 0x2000 && codePoint <= 0x200a;
    }
}

std::string_view trimWhiteSpace(std::string_view text) noexcept {
    for (;;) {
        Utf8Character first = decodeUtf8(text);
        if (first.length == 0 || !isWhiteSpace(first.codePoint)) {
            break;
        }
        text.remove_prefix(first.length);
    }
    for (;;) {
        Utf8Character last = decodeLastUtf8(text);
        if (last.length == 0 || !isWhiteSpace(last.codePoint)) {
            break;
        }
        text.remove_suffix(last.length);
    }
    return text;
}

std::string quotedForMessage(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            appendHexByte(out, byte);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace tolvane
