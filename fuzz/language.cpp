// The translation table: any body decodes or fails with a message; languages and terms are unique
// and every text is well-formed UTF-8, as the language writer relies on. Where our reader's
// leniencies cannot apply, nlohmann-json accepts and refuses alike and reads the same table.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json_oracle.h"
#include "softphone/language.h"
#include "text.h"

using namespace tolvane;
using tolvane::fuzz::Json;
using tolvane::fuzz::require;

namespace {

// The table as the translation table's documented rules make it of nlohmann's document: an
// object (null: none) of languages, each an object (null: no terms) of texts (null: empty).
// Nothing when a value of another kind makes our reader refuse the document.
std::optional<LanguageData> tableOf(const Json& document) {
    LanguageData table;
    if (document.is_null()) {
        return table;
    }
    if (!document.is_object()) {
        return std::nullopt;
    }
    for (const auto& [language, terms] : document.items()) {
        OrderedMap<std::string> read;
        if (terms.is_object()) {
            for (const auto& [term, text] : terms.items()) {
                if (text.is_string()) {
                    read.emplace_back(term, text.get<std::string>());
                } else if (text.is_null()) {
                    read.emplace_back(term, std::string());
                } else {
                    return std::nullopt;
                }
            }
        } else if (!terms.is_null()) {
            return std::nullopt;
        }
        table.emplace_back(language, std::move(read));
    }
    return table;
}

void compareWithOracle(std::string_view text, const Result<LanguageData>& table) {
    fuzz::OracleReading oracle = fuzz::readWithOracle(text);
    if (oracle.verdict == fuzz::Verdict::NotComparable) {
        return;
    }
    std::optional<LanguageData> expected;
    if (oracle.verdict == fuzz::Verdict::Parsed) {
        expected = tableOf(oracle.document);
    }
    require(table.has_value() == expected.has_value(),
            table ? "a table that nlohmann-json refuses or reads as the wrong kind"
                  : "a refused table that nlohmann-json reads");
    require(!table || *table == *expected, "a table that nlohmann-json reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvane::fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tolvane::fuzz::asText(data, size);
    Result<LanguageData> table = decodeLanguageData(text);
    compareWithOracle(text, table);
    if (!table) {
        require(!table.error().message.empty(), "an error without a message");
        return 0;
    }
    std::set<std::string> languages;
    for (const auto& [language, terms] : *table) {
        require(isValidUtf8(language), "a language that is not well-formed UTF-8");
        require(languages.insert(language).second, "a language twice");
        std::set<std::string> seen;
        for (const auto& [term, text] : terms) {
            require(isValidUtf8(term) && isValidUtf8(text),
                    "a term or text that is not well-formed UTF-8");
            require(seen.insert(term).second, "a term twice in one language");
        }
    }
    return 0;
}
