// nlohmann-json as a second, independent reader for the JSON fuzz targets: where our reader's
// leniencies cannot apply, both must accept or refuse a document alike and agree on its values.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tolvane::fuzz {

using Json = nlohmann::ordered_json;

enum class Verdict {
    Refused,  // not JSON
    Parsed,   // JSON, in `document`
    // Where the two readers are meant to differ: ill-formed UTF-8 or a lone surrogate escape
    // (ours reads U+FFFD), a leading byte order mark (nlohmann skips it), a NUL byte (nlohmann
    // stops there), a number beyond a double (ours converts only what it maps), a name twice in
    // one object (ours merges a repeated record).
    NotComparable,
};

struct OracleReading {
    Verdict verdict = Verdict::Refused;
    Json document;
};

OracleReading readWithOracle(std::string_view text);

// Whether a member `name` fills the field `field`, as our readers document it: the same name,
// or the same ignoring case by simple case folding (of the non-ASCII letters only U+017F and
// U+212A fold onto ASCII letters).
bool namesField(std::string_view name, std::string_view field);

}  // namespace tolvane::fuzz
