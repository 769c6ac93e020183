// The JSON reader's less travelled paths: escapes and non-ASCII text, numbers, skipping, errors.
#include "exchange/json.h"

#include <limits>

#include "text.h"

namespace tolvane::json {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for anything that is not a hex digit; callers test for that before they trust the
// value, since cast to `char32_t` it would turn into a huge number.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Document text quoted in an error: ill-formed UTF-8 shows as U+FFFD, and anything long is cut
// (an error line never grows with the body).
void appendShown(std::string& out, std::string_view text) {
    constexpr std::size_t longest = 40;
    std::size_t i = 0;
    while (i < text.size()) {
        // The limit counts bytes of the input and is tested only between characters, so one that
        // begins at byte 39 is still copied whole and none is split. Text of exactly 40 bytes ends
        // the loop first and gets no ellipsis.
        if (i >= longest) {
            out += "\xE2\x80\xA6";  // …
            return;
        }
        std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += replacementCharacter;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

std::string describe(Kind kind) {
    switch (kind) {
        case Kind::Object:
            return "an object";
        case Kind::Array:
            return "an array";
        case Kind::String:
            return "text";
        case Kind::Number:
            return "a number";
        case Kind::True:
            return "true";
        case Kind::False:
            return "false";
        // `wrongKind` handles `Kind::Invalid` before it calls here, so an unreadable value is not
        // described as null.
        default:
            return "null";
    }
}

}  // namespace

// Takes over `start` to `stop` unchecked, as text already found plain, then goes on from `stop`,
// one special character at a time with plain runs between them. Only the closing quote ends it
// with success, leaving `pos_` just past that quote. After a failure `out` may hold the part read
// so far.
bool Reader::readStringSlow(std::string& out, const char* start, const char* stop) {
    out.append(start, stop);
    const char* p = stop;
    for (;;) {
        if (p == end_) {
            // `syntaxError` takes both its wording and its location from `pos_`, so the local
            // position has to be stored before each such call.
            pos_ = p;
            return syntaxError("in string literal");
        }
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            pos_ = p + 1;
            return true;
        }
        if (c == '\\') {
            if (!readEscape(p, &out)) {
                return false;
            }
        } else if (c < 0x20) {
            pos_ = p;
            return syntaxError("in string literal");
        } else {
            // A byte that is not part of well-formed UTF-8 reads as U+FFFD, one for each byte.
            std::size_t length = utf8SequenceLength(std::string_view(p, end_));
            if (length == 0) {
                out += replacementCharacter;
                ++p;
            } else {
                out.append(p, length);
                p += length;
            }
        }
        const char* plain = scanPlain(p);
        out.append(p, plain);
        p = plain;
    }
}

// The escape at `p` (a backslash): checked, appended to `out` when there is one, and passed over.
// A surrogate that is not half of a pair reads as U+FFFD.
bool Reader::readEscape(const char*& p, std::string* out) {
    // Both the backslash and the character after it must exist before `p[1]` is read. Moving
    // `pos_` to the end makes the error report an unexpected end of input.
    if (end_ - p < 2) {
        pos_ = end_;
        return syntaxError("in string escape code");
    }
    char decoded = 0;
    switch (p[1]) {
        case '"':
        case '\\':
        case '/':
            decoded = p[1];
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'u': {
            char32_t unit = 0;
            if (!readHex4(p + 2, unit)) {
                return false;
            }
            p += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                char32_t low = 0;
                const char* digits = p + 2;
                bool isLow = true;
                for (int i = 0; i < 4 && isLow; ++i) {
                    int value = hexValue(digits[i]);
                    // A bad digit raises no error here. `p` stays on the second escape, which the
                    // caller's loop then reads by itself, and `readHex4` reports the digit with
                    // its exact place.
                    isLow = value >= 0;
                    low = low * 16 + static_cast<char32_t>(value);
                }
                if (isLow && low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                }
            }
            if (out != nullptr) {
                appendUtf8(*out, unit);  // a lone surrogate becomes U+FFFD
            }
            return true;
        }
        default:
            pos_ = p + 1;
            return syntaxError("in string escape code");
    }
    // `skipString` passes no output: the escape is checked just as strictly, but nothing is
    // stored.
    if (out != nullptr) {
        *out += decoded;
    }
    p += 2;
    return true;
}

// Reads four hex digits into `unit`, testing for the end before each one, so `digits` may lie
// close to the end or on it. `00E9` gives 14 * 16 + 9 = 233. `pos_` moves only on failure, to the
// offending digit or the end.
bool Reader::readHex4(const char* digits, char32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (digits + i == end_) {
            pos_ = end_;
            return syntaxError("in \\u hexadecimal character escape");
        }
        int value = hexValue(digits[i]);
        if (value < 0) {
            pos_ = digits + i;
            return syntaxError("in \\u hexadecimal character escape");
        }
        unit = unit * 16 + static_cast<char32_t>(value);
    }
    return true;
}

// Expects `pos_` on the opening quote. It must accept and reject the same strings as
// `readStringSlow`, so that a document's validity does not depend on which of its values are read
// and which are skipped.
bool Reader::skipString() {
    const char* p = pos_ + 1;
    for (;;) {
        p = scanPlain(p);
        if (p == end_) {
            pos_ = p;
            return syntaxError("in string literal");
        }
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            pos_ = p + 1;
            return true;
        }
        if (c == '\\') {
            if (!readEscape(p, nullptr)) {
                return false;
            }
        } else if (c < 0x20) {
            pos_ = p;
            return syntaxError("in string literal");
        } else {
            ++p;  // any byte above 0x7F reads, as itself or as U+FFFD
        }
    }
}

// Advances `pos_` as it compares, so an error points at the first character that differs: `trux`
// is reported at the `x`, with `e` as the expected character.
bool Reader::readLiteral(std::string_view literal) {
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (pos_ == end_ || *pos_ != literal[i]) {
            std::string context = "in literal ";
            context += literal;
            context += " (expecting '";
            context += literal[i];
            context += "')";
            return syntaxError(context);
        }
        ++pos_;
    }
    return true;
}

// Needs `pos_` on an existing character, which it reads without testing for the end. It follows
// the JSON grammar and converts nothing; `integral` turns false at a fraction or an exponent, even
// where the value is whole, as in `1.0` or `1e3`.
bool Reader::scanNumber(bool& integral) {
    integral = true;
    if (*pos_ == '-') {
        ++pos_;
    }
    // A leading zero ends the integer part. In `012` the number is just `0`, and the `1` is
    // rejected by whatever checks the text after the value.
    if (pos_ != end_ && *pos_ == '0') {
        ++pos_;
    } else if (pos_ != end_ && *pos_ >= '1' && *pos_ <= '9') {
        while (pos_ != end_ && isDigit(*pos_)) {
            ++pos_;
        }
    } else {
        return syntaxError("in numeric literal");
    }
    if (pos_ != end_ && *pos_ == '.') {
        integral = false;
        ++pos_;
        if (pos_ == end_ || !isDigit(*pos_)) {
            return syntaxError("after decimal point in numeric literal");
        }
        while (pos_ != end_ && isDigit(*pos_)) {
            ++pos_;
        }
    }
    if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) {
            ++pos_;
        }
        if (pos_ == end_ || !isDigit(*pos_)) {
            return syntaxError("in exponent of numeric literal");
        }
        while (pos_ != end_ && isDigit(*pos_)) {
            ++pos_;
        }
    }
    return true;
}

// Sets `out` only on success. The whole token is scanned before its value is judged, so after a
// kind error `pos_` already stands behind the number and `finish` can check the rest of the
// document from there.
bool Reader::readInt64(std::int64_t& out) {
    const char* start = pos_;
    bool integral = false;
    if (!scanNumber(integral)) {
        return false;
    }
    std::string_view token(start, pos_);
    if (!integral) {
        std::string message = "expected a whole number at " + path() + ", found the number ";
        appendShown(message, token);
        return kindError(std::move(message), start);
    }
    bool negative = token.front() == '-';
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool inRange = true;
    for (char digit : token.substr(negative ? 1 : 0)) {
        int d = digit - '0';
        // Tests before multiplying, because signed overflow is undefined. Division rounds toward
        // zero, which makes the bound exact: with `value` at -922337203685477580, a digit 8 has
        // that same number as its bound and gives the lowest value, while a 9 has the bound
        // -922337203685477579 and is refused.
        if (value < (lowest + d) / 10) {
            inRange = false;
            break;
        }
        value = value * 10 - d;
    }
    if (inRange && !negative) {
        // The lowest value has no positive counterpart; negating it would overflow.
        inRange = value != lowest;
        if (inRange) {
            value = -value;
        }
    }
    if (!inRange) {
        std::string message = "the number ";
        appendShown(message, token);
        message += " at " + path() + " is outside the range of a 64-bit whole number";
        return kindError(std::move(message), start);
    }
    out = value;
    return true;
}

// Expects white space before the name to be skipped already. Stops right after the colon, leaving
// the space before the value to `skipTo`.
bool Reader::skipMemberName() {
    if (pos_ == end_ || *pos_ != '"') {
        return syntaxError("looking for beginning of object key string");
    }
    if (!skipString()) {
        return false;
    }
    skipSpace();
    if (pos_ == end_ || *pos_ != ':') {
        return syntaxError("after object key");
    }
    ++pos_;
    return true;
}

// After a value: closes the containers that end here down to `depth`, or consumes the comma (and
// in an object the next member's name) before another value. `more` tells which.
bool Reader::afterValue(std::size_t depth, bool& more) {
    // `stack_` holds the opening bracket of each container still open, innermost last. One call
    // can close several: after the 1 in `[[1]]` with `depth` 0, both brackets are consumed and
    // `more` becomes false.
    while (stack_.size() > depth) {
        skipSpace();
        char open = stack_.back();
        if (pos_ != end_) {
            if (*pos_ == ',') {
                ++pos_;
                if (open == '{') {
                    skipSpace();
                    if (!skipMemberName()) {
                        return false;
                    }
                }
                // A comma commits to another value, so a trailing one fails: `[1,]` when `skipTo`
                // finds no value at the bracket, `{"a":1,}` when `skipMemberName` finds no quote.
                more = true;
                return true;
            }
            if (*pos_ == (open == '{' ? '}' : ']')) {
                ++pos_;
                stack_.pop_back();
                continue;
            }
        }
        return syntaxError(open == '{' ? "after object key:value pair" : "after array element");
    }
    more = false;
    return true;
}

// Checks and passes over input until only `depth` containers are open. `valueFirst` says whether
// `pos_` is before a value or just after one. Nesting is kept in `stack_` instead of in recursive
// calls, so a deeply nested document cannot exhaust the call stack.
bool Reader::skipTo(std::size_t depth, bool valueFirst) {
    bool more = true;
    if (!valueFirst && !afterValue(depth, more)) {
        return false;
    }
    while (more) {
        skipSpace();
        if (pos_ == end_) {
            return syntaxError("looking for beginning of value");
        }
        switch (*pos_) {
            case '{':
                ++pos_;
                skipSpace();
                // An empty container counts as a finished value and is never pushed. Once pushed,
                // a container must supply a value next, and its closing bracket would be refused.
                // The same holds for `[` below.
                if (pos_ != end_ && *pos_ == '}') {
                    ++pos_;
                    break;
                }
                stack_ += '{';
                if (!skipMemberName()) {
                    return false;
                }
                // `continue` goes back for the container's first value with `more` still true,
                // whereas `break` leaves the switch with a complete value and lets `afterValue`
                // decide what follows.
                continue;
            case '[':
                ++pos_;
                skipSpace();
                if (pos_ != end_ && *pos_ == ']') {
                    ++pos_;
                    break;
                }
                stack_ += '[';
                continue;
            case '"':
                if (!skipString()) {
                    return false;
                }
                break;
            case 't':
                if (!readLiteral("true")) {
                    return false;
                }
                break;
            case 'f':
                if (!readLiteral("false")) {
                    return false;
                }
                break;
            case 'n':
                if (!readLiteral("null")) {
                    return false;
                }
                break;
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
            case '9': {
                bool integral = false;
                if (!scanNumber(integral)) {
                    return false;
                }
                break;
            }
            default:
                return syntaxError("looking for beginning of value");
        }
        if (!afterValue(depth, more)) {
            return false;
        }
    }
    return true;
}

// Using the current nesting as the limit closes only containers opened within this value; the
// comma or bracket that follows it in the enclosing container stays unread.
bool Reader::skipValue() {
    return skipTo(stack_.size(), true);
}

bool Reader::wrongKind(std::string_view expected) {
    Kind found = peek();
    if (found == Kind::Invalid) {
        return skipValue();  // reports the syntax error
    }
    std::string message = "expected ";
    message += expected;
    message += " at " + path() + ", found " + describe(found);
    // Recorded before skipping, while `pos_` still marks the value. The skip then leaves `pos_`
    // behind it, where `finish` can resume, and may itself find a syntax error, which takes
    // precedence.
    kindError(std::move(message), pos_);
    skipValue();
    return false;
}

// Gives the reader's one result: the syntax error if there is one, otherwise the first kind error,
// otherwise success. After a syntax error nothing more is read, since the position no longer has a
// reliable meaning.
Status Reader::finish() {
    if (syntaxMessage_.empty()) {
        // Mapping stopped after a value, inside whatever containers were open then: the rest of
        // the document is checked all the same, since a syntax error outranks a wrong kind.
        if (skipTo(0, false)) {
            skipSpace();
            if (pos_ != end_) {
                syntaxError("after top-level value");
            }
        }
    }
    if (!syntaxMessage_.empty()) {
        return fail(syntaxMessage_);
    }
    if (!kindMessage_.empty()) {
        return fail(kindMessage_);
    }
    return {};
}

// Keeps the first syntax error and ignores later ones. Returns false in every case, so that
// callers can report and fail in one statement. At the end of input `context` is left out of the
// message.
bool Reader::syntaxError(std::string_view context) {
    if (!syntaxMessage_.empty()) {
        return false;
    }
    failed_ = true;
    if (pos_ == end_) {
        syntaxMessage_ = "unexpected end of JSON input";
    } else {
        auto c = static_cast<unsigned char>(*pos_);
        // Only visible ASCII is quoted as it is. The apostrophe is excluded because it would blur
        // the quotation marks around it, and appears as byte 0x27.
        if (c > 0x20 && c < 0x7F && c != '\'') {
            syntaxMessage_ = "invalid character '";
            syntaxMessage_ += static_cast<char>(c);
            syntaxMessage_ += "' ";
        } else {
            syntaxMessage_ = "invalid byte 0x";
            appendHexByte(syntaxMessage_, c);
            syntaxMessage_ += ' ';
        }
        syntaxMessage_ += context;
    }
    syntaxMessage_ += location(pos_);
    return false;
}

// Unlike `syntaxError`, it takes the place as an argument, because `pos_` may already be past the
// value. Only the first message is kept.
bool Reader::kindError(std::string message, const char* at) {
    failed_ = true;
    if (kindMessage_.empty()) {
        kindMessage_ = std::move(message) + location(at);
    }
    return false;
}

// Joins the member names with dots, so raw names `"a"` and `"b"` show as `a.b`. Each name is
// shortened separately by `appendShown`.
std::string Reader::path() const {
    std::string shown;
    for (std::string_view raw : path_) {
        if (raw.empty()) {
            continue;  // an object whose first member has not been read
        }
        if (!shown.empty()) {
            shown += '.';
        }
        // The raw name without its quotation marks, escapes as they stand.
        appendShown(shown, raw.substr(1, raw.size() - 2));
    }
    return shown.empty() ? "the top level" : shown;
}

// Line and column (counted in characters) of a place in the document, both from 1.
std::string Reader::location(const char* at) const {
    std::size_t line = 1, column = 1;
    for (const char* p = begin_; p != at; ++p) {
        if (*p == '\n') {
            ++line;
            // UTF-8 continuation bytes, 10xxxxxx in binary, add no column, so a two-byte `é`
            // counts once. A newline starts the next line at column 1.
            column = 1;
        } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

}  // namespace tolvane::json
