// The translation table: any body decodes or fails with a message; languages and terms are unique
// and every text is well-formed UTF-8, as the language writer relies on.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "language.h"
#include "text.h"

using namespace tolvane;
using tolvane::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvane::fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<LanguageData> table = decodeLanguageData(tolvane::fuzz::asText(data, size));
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
