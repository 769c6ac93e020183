// The oracle: one pass of nlohmann-json's SAX parser for what is not comparable, then its DOM.
#include "json_oracle.h"

#include <set>
#include <string>
#include <vector>

#include "text.h"

namespace tolvane::fuzz {

namespace {

// Finds repeated names and numbers that overflow; accepts everything else as the DOM parser does.
class Survey : public nlohmann::json_sax<Json> {
public:
    bool repeatedName = false;
    bool overflow = false;
    bool failed = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        names_.emplace_back();
        return true;
    }
    // Records a repeat but lets the parse go on, since a syntax error further along must still
    // make the document Refused.
    bool key(string_t& name) override {
        if (!names_.back().insert(name).second) {
            repeatedName = true;
        }
        return true;
    }
    bool end_object() override {
        names_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // An overflow sets both flags, so a caller has to look at overflow before it takes failed
        // to mean bad syntax.
        failed = true;
        overflow = error.id == 406;  // out_of_range: "number overflow"
        return false;
    }

private:
    // One set for each object still open, the innermost last: {"a":{"a":1}} repeats nothing,
    // {"a":1,"a":2} does.
    std::vector<std::set<std::string>> names_;
};

bool hasSurrogateEscape(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
         at = text.find("\\u", at + 1)) {
        if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
            std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

OracleReading readWithOracle(std::string_view text) {
    // nlohmann-json ends its input at a NUL byte, which no JSON document holds outside a string
    // (nor inside one, unescaped).
    if (!isValidUtf8(text) || text.starts_with("\xEF\xBB\xBF") ||
        text.find('\0') != std::string_view::npos) {
        return {Verdict::NotComparable, {}};
    }
    Survey survey;
    Json::sax_parse(text, &survey);
    // The parse stops at an overflow, so whether the rest is valid stays unknown.
    if (survey.overflow || (survey.failed && hasSurrogateEscape(text))) {
        return {Verdict::NotComparable, {}};
    }
    if (survey.failed) {
        return {Verdict::Refused, {}};
    }
    if (survey.repeatedName) {
        return {Verdict::NotComparable, {}};
    }
    // The survey accepted the whole text, so this second parse should not throw on its syntax.
    return {Verdict::Parsed, Json::parse(text)};
}

bool namesField(std::string_view name, std::string_view field) {
    std::string folded;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            folded += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            // The index moves by the length of the UTF-8 sequence: one byte here, two for U+017F,
            // three for U+212A.
            ++i;
        } else if (name.substr(i, 2) == "\u017F") {  // LATIN SMALL LETTER LONG S
            folded += 's';
            i += 2;
        } else if (name.substr(i, 3) == "\u212A") {  // KELVIN SIGN
            folded += 'k';
            i += 3;
        } else {
            // No other non-ASCII character folds onto an ASCII letter, so the name cannot match an
            // ASCII field.
            return false;
        }
    }
    std::string lowered;
    for (char c : field) {
        lowered += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return folded == lowered;
}

}  // namespace tolvane::fuzz
