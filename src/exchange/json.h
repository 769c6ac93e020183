// A single-pass JSON reader for the documents the provisioning server sends. Every byte is checked
// against the JSON grammar, but text is read the way a lenient peer expects: an invalid UTF-8 byte
// or a lone surrogate escape inside a string reads as U+FFFD, and a number is only converted where
// the caller asks for one, so an out-of-range number in a skipped member does no harm.
//
// The caller pulls values in document order and maps them as it goes. A value of the wrong kind is
// recorded and the caller stops mapping; `finish` then checks the rest of the document, so that a
// syntax error anywhere is reported before any wrong kind, as if the whole body had been checked
// first. Nesting is tracked on the heap, never by recursion, so no depth of brackets can exhaust
// the stack.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace tolvane::json {

enum class Kind : unsigned char { Object, Array, String, Number, True, False, Null, Invalid };

// The UTF-8 byte order mark that Windows editors often put at the start of a file.
inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Whether a document starts with a byte order mark, which the reader passes over.
inline bool startsWithByteOrderMark(std::string_view document) noexcept {
    return document.starts_with(byteOrderMark);
}

inline std::string_view withoutByteOrderMark(std::string_view document) noexcept {
    return startsWithByteOrderMark(document) ? document.substr(byteOrderMark.size()) : document;
}

class Reader {
public:
    // One leading byte order mark is passed over, as JSON lets a reader do; one anywhere else is
    // an error like any other stray byte. Lines and columns count from after it.
    explicit Reader(std::string_view document) noexcept
        : begin_(withoutByteOrderMark(document).data()),
          pos_(begin_),
          end_(document.data() + document.size()) {}

    // The kind of the next value, after white space, without consuming it. Invalid: no value can
    // start here; `skipValue` or `wrongKind` then reports the syntax error.
    Kind peek() noexcept {
        skipSpace();
        if (pos_ == end_) {
            return Kind::Invalid;
        }
        switch (*pos_) {
            case '{':
                return Kind::Object;
            case '[':
                return Kind::Array;
            case '"':
                return Kind::String;
            case 't':
                return Kind::True;
            case 'f':
                return Kind::False;
            case 'n':
                return Kind::Null;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return Kind::Number;
            default:
                return Kind::Invalid;
        }
    }

    // Enters the object that `peek` announced. Members then come from `nextMember`.
    void beginObject() {
        ++pos_;
        stack_.push_back('{');
        path_.emplace_back();
    }

    // Reads the next member's name and the colon after it. False at the end of the object (which is
    // then consumed) or on a syntax error (see `failed`). `first` starts true for each object. The
    // name views the document or a buffer that the next name reuses.
    bool nextMember(bool& first, std::string_view& name) {
        skipSpace();
        if (pos_ != end_) {
            if (*pos_ == '}') {
                ++pos_;
                endObject();
                return false;
            }
            if (first) {
                first = false;
                return readMemberName(name);
            }
            if (*pos_ == ',') {
                ++pos_;
                skipSpace();
                return readMemberName(name);
            }
        }
        return syntaxError(first ? "looking for beginning of object key string"
                                 : "after object key:value pair");
    }

    // Reads the string that `peek` announced into `out`, replacing its content.
    bool readString(std::string& out) {
        const char* start = ++pos_;
        const char* stop = scanPlain(start);
        if (stop != end_ && *stop == '"') {
            out.assign(start, stop);
            pos_ = stop + 1;
            return true;
        }
        out.clear();
        return readStringSlow(out, start, stop);
    }

    // Reads the number that `peek` announced as a signed 64-bit whole number. A fraction, an
    // exponent or a value outside the range is a wrong kind.
    bool readInt64(std::int64_t& out);

    // Consumes the null that `peek` announced.
    bool readNull() { return readLiteral("null"); }

    // Consumes the next value if its bytes are exactly "[]".
    bool takeEmptyArray() noexcept {
        if (end_ - pos_ >= 2 && pos_[0] == '[' && pos_[1] == ']') {
            pos_ += 2;
            return true;
        }
        return false;
    }

    // Checks and passes over the next value, however deep.
    bool skipValue();

    // The next value is not of the kind the caller expects ("text", "a whole number", "an
    // object"): records that, passes over the value, and gives false so that mapping stops.
    bool wrongKind(std::string_view expected);

    bool failed() const noexcept { return failed_; }

    // Checks everything after the point where mapping ended, and gives the document's first syntax
    // error, else the wrong kind that stopped the mapping, else success.
    Status finish();

private:
    void skipSpace() noexcept {
        while (pos_ != end_ && (*pos_ == ' ' || *pos_ == '\n' || *pos_ == '\r' || *pos_ == '\t')) {
            ++pos_;
        }
    }

    // The first byte at or after `p` that ends a plain run of string content: a quotation mark, a
    // backslash, a control character, or any byte above 0x7F (whose UTF-8 needs checking).
    const char* scanPlain(const char* p) const noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t ones = 0x0101010101010101;
            constexpr std::uint64_t highs = 0x8080808080808080;
            while (end_ - p >= 8) {
                std::uint64_t v;
                std::memcpy(&v, p, 8);
                std::uint64_t quote = v ^ (ones * '"');
                std::uint64_t slash = v ^ (ones * '\\');
                // Each term flags its lowest matching byte exactly, so the lowest flag of all is
                // the first byte that ends the run.
                std::uint64_t hits = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                                     ((v - ones * 0x20) & ~v) | v;
                hits &= highs;
                if (hits != 0) {
                    return p + std::countr_zero(hits) / 8;
                }
                p += 8;
            }
        }
        while (p != end_) {
            auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
                return p;
            }
            ++p;
        }
        return p;
    }

    bool readMemberName(std::string_view& name) {
        if (pos_ == end_ || *pos_ != '"') {
            return syntaxError("looking for beginning of object key string");
        }
        const char* start = ++pos_;
        const char* stop = scanPlain(start);
        if (stop != end_ && *stop == '"') {
            name = std::string_view(start, stop);
            pos_ = stop + 1;
        } else {
            name_.clear();
            if (!readStringSlow(name_, start, stop)) {
                return false;
            }
            name = name_;
        }
        path_.back() = std::string_view(start - 1, pos_);
        skipSpace();
        if (pos_ == end_ || *pos_ != ':') {
            return syntaxError("after object key");
        }
        ++pos_;
        return true;
    }

    void endObject() {
        stack_.pop_back();
        path_.pop_back();
    }

    bool readStringSlow(std::string& out, const char* start, const char* stop);
    bool readEscape(const char*& p, std::string* out);
    bool readHex4(const char* digits, char32_t& unit);
    bool readLiteral(std::string_view literal);
    bool scanNumber(bool& integral);
    bool skipString();
    bool skipMemberName();
    bool afterValue(std::size_t depth, bool& more);
    bool skipTo(std::size_t depth, bool valueFirst);
    bool syntaxError(std::string_view context);
    bool kindError(std::string message, const char* at);
    std::string path() const;
    std::string location(const char* at) const;

    const char* begin_;
    const char* pos_;
    const char* end_;
    // '{' or '[' for every open container, outermost first.
    std::string stack_;
    // The raw name of the current member of each object the caller maps, for error texts.
    std::vector<std::string_view> path_;
    std::string name_;
    bool failed_ = false;
    std::string syntaxMessage_;
    std::string kindMessage_;
};

}  // namespace tolvane::json
