// The provisioning server's answer: any body decodes or fails with a message, every text decoded
// is well-formed UTF-8, and the maps' keys are unique, as the writers rely on. Where our reader's
// leniencies cannot apply, nlohmann-json accepts and refuses alike and reads the same answer.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "exchange/response.h"
#include "fuzz_support.h"
#include "json_oracle.h"
#include "text.h"

using namespace tolvane;
using tolvane::fuzz::Json;
using tolvane::fuzz::require;

namespace {

// ---- The answer as its documented rules make it of nlohmann's document ----
// Text only from a string, whole numbers only from integers within 64 bits (signed), null
// leaves a field as it is; a record fills the fields it names, exactly or ignoring case, and
// skips the rest; a map is read fresh (null: empty), and Phonebook and BLF take the empty array
// as an empty map. Every mapping gives false where a value of another kind makes our reader
// refuse the document.

bool text(const Json& value, std::string& field) {
    // Null counts as read but leaves the field untouched, so a default or an earlier value
    // survives. A number, boolean, array or object gives false, and answerOf then expects the
    // whole document to be refused.
    if (value.is_string()) {
        field = value.get<std::string>();
        return true;
    }
    return value.is_null();
}

// Reads a whole number without ever wrapping or rounding. A fraction such as 1.5 matches neither
// number branch and ends at the null test, which gives false.
bool whole(const Json& value, std::int64_t& field) {
    // The unsigned case has to come first, because nlohmann-json also answers true to
    // is_number_integer for unsigned values. 9223372036854775808, one above the signed maximum, is
    // refused here; in the branch below it would be converted to a negative number.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        field = static_cast<std::int64_t>(number);
        return true;
    }
    if (value.is_number_integer()) {
        field = value.get<std::int64_t>();
        return true;
    }
    return value.is_null();
}

// Pairs a JSON name with a pointer to the member it fills. The pointer's type alone decides
// whether record reads the value with text or with whole, so the tables below need no separate
// kind column.
template <typename Record>
using Member =
    std::pair<std::string_view, std::variant<std::string Record::*, std::int64_t Record::*>>;

// Fills `into` in place, one named member after another. On false, the members read before the
// refused one keep their new values, so a caller has to discard the record, as answerOf does by
// returning nothing.
template <typename Record, std::size_t N>
bool record(const Json& value, Record& into, const Member<Record> (&members)[N]) {
    if (value.is_null()) {
        return true;
    }
    if (!value.is_object()) {
        return false;
    }
    // Two passes over the table let an exact spelling win over one that differs in case, whatever
    // the table's order. The second pass does nothing once a field is found, so among looser
    // matches the first entry in the table counts.
    for (const auto& [name, member] : value.items()) {
        const Member<Record>* field = nullptr;
        for (const auto& candidate : members) {
            if (name == candidate.first) {
                field = &candidate;
                break;
            }
        }
        for (const auto& candidate : members) {
            if (field == nullptr && fuzz::namesField(name, candidate.first)) {
                field = &candidate;
            }
        }
        // A name outside the table is skipped before its value is looked at, so {"x":[1]} is
        // accepted although an array would be refused for any known member.
        if (field == nullptr) {
            continue;
        }
        // The visitor is compiled once for each pointer type, and `if constexpr` drops the branch
        // that does not fit: text cannot bind to an integer member, nor whole to a string.
        bool read = std::visit(
            [&](auto pointer) {
                if constexpr (std::is_same_v<decltype(pointer), std::string Record::*>) {
                    return text(member, into.*pointer);
                } else {
                    return whole(member, into.*pointer);
                }
            },
            field->second);
        if (!read) {
            return false;
        }
    }
    return true;
}

// Serves both the "theme" and the "language" object of the answer. A member left out of one of
// these tables is skipped by record as an unknown name, so the expected answer would keep its
// default whatever the document says.
const Member<Theme> themeMembers[] = {{"version", &Theme::Version}, {"file", &Theme::File}};
const Member<Codecs> codecsMembers[] = {
    {"1", &Codecs::Codec1}, {"2", &Codecs::Codec2}, {"3", &Codecs::Codec3}, {"4", &Codecs::Codec4}};
const Member<User> userMembers[] = {{"fullname", &User::Fullname},
                                    {"extension", &User::Extension},
                                    {"firstName", &User::FirstName},
                                    {"prefixLastName", &User::PrefixLastName},
                                    {"lastName", &User::LastName}};
// "Theme" is a plain text here, unlike the answer's own "theme", which is an object read through
// themeMembers.
const Member<Settings> settingsMembers[] = {
    {"BrowserURL", &Settings::BrowserURL},
    {"ContactURL", &Settings::ContactURL},
    {"ShowNotes", &Settings::ShowNotes},
    {"Theme", &Settings::Theme},
    {"AP_ServerURL", &Settings::AP_ServerURL},
    {"AP_RemoveManuallyConfiguredBLF", &Settings::AP_RemoveManuallyConfiguredBLF},
    {"AP_Username", &Settings::AP_Username},
    {"AP_Password", &Settings::AP_Password},
    {"WebSearchURL", &Settings::WebSearchURL},
    {"WebSearchEnabled", &Settings::WebSearchEnabled},
    {"ShowBrowserButton", &Settings::ShowBrowserButton},
    {"MaxLineButton", &Settings::MaxLineButton}};
const Member<PhonebookEntry> phonebookMembers[] = {{"Name", &PhonebookEntry::Name},
                                                   {"SecondName", &PhonebookEntry::SecondName},
                                                   {"Company", &PhonebookEntry::Company},
                                                   {"PhoneNumber", &PhonebookEntry::PhoneNumber},
                                                   {"Department", &PhonebookEntry::Department},
                                                   {"MobileNumber", &PhonebookEntry::MobileNumber}};
const Member<BLFEntry> blfMembers[] = {{"Label", &BLFEntry::Label},
                                       {"Label2", &BLFEntry::Label2},
                                       {"Ext", &BLFEntry::Ext},
                                       {"monitor", &BLFEntry::Monitor}};

// Builds the map aside and moves it in only when every member has been read, so a refusal leaves
// `into` as it was. Success replaces earlier content instead of adding to it, also when the value
// is null.
template <typename Value, typename ReadValue>
bool map(const Json& value, OrderedMap<Value>& into, ReadValue readValue) {
    OrderedMap<Value> fresh;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // The entry is added before its value is read, so a null member keeps its key:
            // {"a":null} gives one entry with a default value, not an empty map.
            fresh.emplace_back(key, Value{});
            if (!readValue(member, fresh.back().second)) {
                return false;
            }
        }
    } else if (!value.is_null()) {
        return false;
    }
    into = std::move(fresh);
    return true;
}

// Phonebook and BLF: our reader takes exactly "[]" as an empty map and refuses any other array,
// "[ ]" included, which nlohmann's document cannot tell apart: `unsure` then.
template <typename Value, typename ReadValue>
bool rawMap(const Json& value, OrderedMap<Value>& into, ReadValue readValue, bool& unsure) {
    if (value.is_array()) {
        // The false returned below makes answerOf give nothing, which would normally mean an
        // expected refusal. With `unsure` set, compareWithOracle drops the comparison instead. A
        // non-empty array does not set it, so there the refusal is what our reader has to match.
        unsure = unsure || value.empty();
        into.clear();
        return false;
    }
    return map(value, into, readValue);
}

// Builds the expected answer, or nothing where our reader has to refuse. The first refused value
// ends the walk, so `unsure` tells only of the members visited up to then.
std::optional<ResponseData> answerOf(const Json& document, bool& unsure) {
    ResponseData answer;
    if (document.is_null()) {
        return answer;
    }
    if (!document.is_object()) {
        return std::nullopt;
    }
    auto phonebookEntry = [](const Json& v, PhonebookEntry& e) {
        return record(v, e, phonebookMembers);
    };
    // BLF nests two maps: pages by key, and entries by key within a page. Only the outer one goes
    // through rawMap, so {"blf":{"1":[]}} is an expected refusal, while {"blf":{"1":null}} gives
    // an empty page.
    auto blfPage = [](const Json& v, BLFPage& page) {
        return map(v, page,
                   [](const Json& e, BLFEntry& entry) { return record(e, entry, blfMembers); });
    };
    using Read = std::function<bool(const Json&)>;
    // The readers hold references to `answer` and `unsure`, so the table must not outlive this
    // call.
    const std::pair<std::string_view, Read> members[] = {
        {"status", [&](const Json& v) { return text(v, answer.Status); }},
        {"message", [&](const Json& v) { return text(v, answer.Message); }},
        {"zel_version", [&](const Json& v) { return text(v, answer.ZELVersion); }},
        {"theme", [&](const Json& v) { return record(v, answer.Theme, themeMembers); }},
        {"language", [&](const Json& v) { return record(v, answer.Language, themeMembers); }},
        {"codecs", [&](const Json& v) { return record(v, answer.Codecs, codecsMembers); }},
        {"user", [&](const Json& v) { return record(v, answer.User, userMembers); }},
        {"settings", [&](const Json& v) { return record(v, answer.Settings, settingsMembers); }},
        {"phonebook",
         [&](const Json& v) { return rawMap(v, answer.Phonebook, phonebookEntry, unsure); }},
        {"blf", [&](const Json& v) { return rawMap(v, answer.BLF, blfPage, unsure); }},
    };
    // If one field comes under two spellings, both are applied in turn to the same answer: records
    // accumulate their members, while a later map replaces the earlier one.
    for (const auto& [name, value] : document.items()) {
        for (const auto& [field, read] : members) {
            if (fuzz::namesField(name, field)) {
                if (!read(value)) {
                    return std::nullopt;
                }
                break;
            }
        }
    }
    return answer;
}

void compareWithOracle(std::string_view body, const Result<ResponseData>& answer) {
    fuzz::OracleReading oracle = fuzz::readWithOracle(body);
    if (oracle.verdict == fuzz::Verdict::NotComparable) {
        return;
    }
    bool unsure = false;
    // Stays empty both when the oracle refuses the text and when answerOf refuses a value's kind;
    // our reader has to refuse in either case.
    std::optional<ResponseData> expected;
    if (oracle.verdict == fuzz::Verdict::Parsed) {
        expected = answerOf(oracle.document, unsure);
    }
    // Has to precede the checks below, since `expected` is empty here for an array that our reader
    // may rightly have accepted.
    if (unsure) {
        return;
    }
    require(answer.has_value() == expected.has_value(),
            answer ? "an answer that nlohmann-json refuses or reads as the wrong kind"
                   : "a refused answer that nlohmann-json reads");
    // Reading `*expected` relies on the check above: once `answer` holds a value, `expected` does
    // too, because require does not return on failure.
    require(!answer || *answer == *expected, "an answer that nlohmann-json reads otherwise");
}

void requireText(const std::string& text) {
    require(isValidUtf8(text), "a decoded text that is not well-formed UTF-8");
}

// Keys are compared byte for byte within one map. Each call has its own set, so for BLF the same
// entry key may appear on two pages but not twice on one.
template <typename Value, typename Check>
void checkMap(const OrderedMap<Value>& map, Check check) {
    std::set<std::string> keys;
    for (const auto& [key, value] : map) {
        requireText(key);
        require(keys.insert(key).second, "a key twice in a decoded map");
        check(value);
    }
}

void checkAnswer(const ResponseData& answer) {
    // Goes through pointers so that no text is copied. The whole-number settings are absent, as
    // they have no encoding to check; a new text member has to be added by hand.
    for (const std::string* text : {&answer.Status,
                                    &answer.Message,
                                    &answer.ZELVersion,
                                    &answer.Theme.Version,
                                    &answer.Theme.File,
                                    &answer.Language.Version,
                                    &answer.Language.File,
                                    &answer.Codecs.Codec1,
                                    &answer.Codecs.Codec2,
                                    &answer.Codecs.Codec3,
                                    &answer.Codecs.Codec4,
                                    &answer.User.Fullname,
                                    &answer.User.Extension,
                                    &answer.User.FirstName,
                                    &answer.User.PrefixLastName,
                                    &answer.User.LastName,
                                    &answer.Settings.BrowserURL,
                                    &answer.Settings.ContactURL,
                                    &answer.Settings.Theme,
                                    &answer.Settings.AP_ServerURL,
                                    &answer.Settings.AP_Username,
                                    &answer.Settings.AP_Password,
                                    &answer.Settings.WebSearchURL}) {
        requireText(*text);
    }
    checkMap(answer.Phonebook, [](const PhonebookEntry& entry) {
        for (const std::string* text :
             {&entry.Name, &entry.SecondName, &entry.Company, &entry.PhoneNumber, &entry.Department,
              &entry.MobileNumber}) {
            requireText(*text);
        }
    });
    checkMap(answer.BLF, [](const BLFPage& page) {
        checkMap(page, [](const BLFEntry& entry) {
            for (const std::string* text : {&entry.Label, &entry.Label2, &entry.Ext}) {
                requireText(*text);
            }
        });
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Quiets standard output only; require reports on standard error, so a failed check stays
    // visible.
    tolvane::fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = tolvane::fuzz::asText(data, size);
    Result<ResponseData> answer = decodeResponse(body);
    // Runs before the error branch so that refusals are compared as well: a body that
    // nlohmann-json reads but our reader refuses would otherwise pass with any message.
    compareWithOracle(body, answer);
    if (!answer) {
        require(!answer.error().message.empty(), "an error without a message");
        return 0;
    }
    checkAnswer(*answer);
    return 0;
}
