// Reading the provisioning server's answer into a ResponseData, with simdjson.
#include "response.h"

#include <simdjson.h>
#include <cstddef>
#include <functional>
#include <new>
#include <span>

namespace tolvane {

namespace {

namespace dom = simdjson::dom;
using simdjson::error_code;

constexpr std::size_t noField = static_cast<std::size_t>(-1);

Error jsonError(error_code code) {
    return makeError(simdjson::error_message(code));
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison by simple case folding against an ASCII field name. Besides ASCII
// letters only two code points fold onto ASCII: U+017F (long s) onto s and U+212A (Kelvin sign)
// onto k; a member name with any other non-ASCII character cannot match.
bool foldEquals(std::string_view member, std::string_view field) {
    std::size_t i = 0, j = 0;
    while (i < member.size() && j < field.size()) {
        char c = member[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            c = asciiLower(c);
            ++i;
        } else if (member.substr(i, 2) == "\xC5\xBF") {
            c = 's';
            i += 2;
        } else if (member.substr(i, 3) == "\xE2\x84\xAA") {
            c = 'k';
            i += 3;
        } else {
            return false;
        }
        if (c != asciiLower(field[j++]))
            return false;
    }
    return i == member.size() && j == field.size();
}

std::size_t matchField(std::string_view member, std::span<const std::string_view> fields) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (member == fields[f])
            return f;
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (foldEquals(member, fields[f]))
            return f;
    }
    return noField;
}

Status readText(dom::element value, std::string& field) {
    if (value.is_null())
        return {};
    std::string_view text;
    if (error_code code = value.get_string().get(text))
        return std::unexpected(jsonError(code));
    field.assign(text);
    return {};
}

// Only an integer literal within the signed 64-bit range: simdjson keeps "4.0" and "1e2" as
// doubles and numbers above INT64_MAX as unsigned, and get_int64 refuses both.
Status readWhole(dom::element value, std::int64_t& field) {
    if (value.is_null())
        return {};
    std::int64_t number = 0;
    if (error_code code = value.get_int64().get(number))
        return std::unexpected(jsonError(code));
    field = number;
    return {};
}

// Decodes the members of an object into an existing record without resetting it, so a repeated
// record member only overwrites what it names. Null leaves the record as it is.
template <typename ReadField>
Status readRecord(dom::element value, std::span<const std::string_view> fields,
                  ReadField readField) {
    if (value.is_null())
        return {};
    dom::object object;
    if (error_code code = value.get_object().get(object))
        return std::unexpected(jsonError(code));
    for (dom::key_value_pair member : object) {
        std::size_t field = matchField(member.key, fields);
        if (field == noField)
            continue;
        if (Status status = readField(field, member.value); !status)
            return status;
    }
    return {};
}

constexpr std::string_view themeFields[] = {"version", "file"};
Status readTheme(dom::element value, Theme& theme) {
    return readRecord(value, themeFields, [&](std::size_t field, dom::element v) {
        return readText(v, field == 0 ? theme.Version : theme.File);
    });
}

constexpr std::string_view codecFields[] = {"1", "2", "3", "4"};
Status readCodecs(dom::element value, Codecs& codecs) {
    std::string* targets[] = {&codecs.Codec1, &codecs.Codec2, &codecs.Codec3, &codecs.Codec4};
    return readRecord(value, codecFields, [&](std::size_t field, dom::element v) {
        return readText(v, *targets[field]);
    });
}

constexpr std::string_view userFields[] = {"fullname", "extension", "firstName", "prefixLastName",
                                           "lastName"};
Status readUser(dom::element value, User& user) {
    std::string* targets[] = {&user.Fullname, &user.Extension, &user.FirstName,
                              &user.PrefixLastName, &user.LastName};
    return readRecord(value, userFields, [&](std::size_t field, dom::element v) {
        return readText(v, *targets[field]);
    });
}

constexpr std::string_view settingsFields[] = {
    "BrowserURL",        "ContactURL",
    "ShowNotes",         "Theme",
    "AP_ServerURL",      "AP_RemoveManuallyConfiguredBLF",
    "AP_Username",       "AP_Password",
    "WebSearchURL",      "WebSearchEnabled",
    "ShowBrowserButton", "MaxLineButton"};
Status readSettings(dom::element value, Settings& s) {
    return readRecord(value, settingsFields, [&](std::size_t field, dom::element v) -> Status {
        switch (field) {
            case 0:
                return readText(v, s.BrowserURL);
            case 1:
                return readText(v, s.ContactURL);
            case 2:
                return readWhole(v, s.ShowNotes);
            case 3:
                return readText(v, s.Theme);
            case 4:
                return readText(v, s.AP_ServerURL);
            case 5:
                return readWhole(v, s.AP_RemoveManuallyConfiguredBLF);
            case 6:
                return readText(v, s.AP_Username);
            case 7:
                return readText(v, s.AP_Password);
            case 8:
                return readText(v, s.WebSearchURL);
            case 9:
                return readWhole(v, s.WebSearchEnabled);
            case 10:
                return readWhole(v, s.ShowBrowserButton);
            default:
                return readWhole(v, s.MaxLineButton);
        }
    });
}

constexpr std::string_view phonebookEntryFields[] = {"Name",        "SecondName", "Company",
                                                     "PhoneNumber", "Department", "MobileNumber"};
Status readPhonebookEntry(dom::element value, PhonebookEntry& entry) {
    std::string* targets[] = {&entry.Name,        &entry.SecondName, &entry.Company,
                              &entry.PhoneNumber, &entry.Department, &entry.MobileNumber};
    return readRecord(value, phonebookEntryFields, [&](std::size_t field, dom::element v) {
        return readText(v, *targets[field]);
    });
}

constexpr std::string_view blfEntryFields[] = {"Label", "Label2", "Ext", "monitor"};
Status readBLFEntry(dom::element value, BLFEntry& entry) {
    return readRecord(value, blfEntryFields, [&](std::size_t field, dom::element v) -> Status {
        switch (field) {
            case 0:
                return readText(v, entry.Label);
            case 1:
                return readText(v, entry.Label2);
            case 2:
                return readText(v, entry.Ext);
            default:
                return readWhole(v, entry.Monitor);
        }
    });
}

// Positions of keys already in an OrderedMap, so a later duplicate finds its earlier place
// without a linear search. Small maps are searched directly; past that an open-addressing table
// of positions is built and kept at most half full.
class KeyIndex {
public:
    // Sized once from the object's member count (which simdjson caps for huge objects; the table
    // grows past that when needed).
    explicit KeyIndex(std::size_t expected) {
        if (expected > smallMap)
            allocate(2 * expected);
    }

    // The position of `key` in `map`, or map.size() when it is not there yet.
    template <typename Value>
    std::size_t find(const OrderedMap<Value>& map, std::string_view key) {
        if (slots_.empty()) {
            for (std::size_t i = 0; i < map.size(); ++i) {
                if (map[i].first == key)
                    return i;
            }
            return map.size();
        }
        lastHash_ = std::hash<std::string_view>{}(key);
        for (std::size_t slot = lastHash_ & mask();; slot = (slot + 1) & mask()) {
            std::size_t entry = slots_[slot];
            if (entry == 0)
                return map.size();
            if (map[entry - 1].first == key)
                return entry - 1;
        }
    }

    // Records the entry just appended after a `find` that did not find its key.
    template <typename Value>
    void added(const OrderedMap<Value>& map) {
        if (slots_.empty()) {
            if (map.size() > smallMap)
                rebuild(map, 4 * map.size());
            return;
        }
        if (2 * map.size() > slots_.size()) {
            rebuild(map, 2 * slots_.size());
            return;
        }
        place(lastHash_, map.size());
    }

private:
    static constexpr std::size_t smallMap = 16;

    std::size_t mask() const { return slots_.size() - 1; }

    void place(std::size_t hash, std::size_t entry) {
        std::size_t slot = hash & mask();
        while (slots_[slot] != 0)
            slot = (slot + 1) & mask();
        slots_[slot] = entry;
    }

    void allocate(std::size_t atLeast) {
        std::size_t capacity = 64;
        while (capacity < atLeast)
            capacity *= 2;
        slots_.assign(capacity, 0);
    }

    template <typename Value>
    void rebuild(const OrderedMap<Value>& map, std::size_t atLeast) {
        allocate(atLeast);
        for (std::size_t i = 0; i < map.size(); ++i) {
            place(std::hash<std::string_view>{}(map[i].first), i + 1);
        }
    }

    std::vector<std::size_t> slots_;  // position + 1; 0 is an empty slot
    std::size_t lastHash_ = 0;
};

// A JSON object into a fresh map in document order. A repeated key keeps the place of its first
// occurrence and takes the later value, decoded fresh.
template <typename Value, typename ReadValue>
Status readMap(dom::element value, OrderedMap<Value>& out, ReadValue readValue) {
    dom::object object;
    if (error_code code = value.get_object().get(object))
        return std::unexpected(jsonError(code));
    OrderedMap<Value> map;
    map.reserve(object.size());
    KeyIndex index(object.size());
    for (dom::key_value_pair member : object) {
        Value item{};
        if (Status status = readValue(member.value, item); !status)
            return status;
        std::size_t position = index.find(map, member.key);
        if (position == map.size()) {
            map.emplace_back(std::string(member.key), std::move(item));
            index.added(map);
        } else {
            map[position].second = std::move(item);
        }
    }
    out = std::move(map);
    return {};
}

Status readBLFPage(dom::element value, BLFPage& page) {
    if (value.is_null())
        return {};
    return readMap(value, page, readBLFEntry);
}

// Phonebook and BLF read their member's raw bytes: exactly "[]" is an empty map, any other array
// fails, null is an empty map. simdjson's tree does not keep the raw text, so an empty array is
// looked up in the document itself, which happens rarely.
Result<bool> isBareEmptyArray(const simdjson::padded_string& document, std::size_t memberIndex) {
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    if (error_code code = parser.iterate(document).get(doc))
        return std::unexpected(jsonError(code));
    simdjson::ondemand::object object;
    if (error_code code = doc.get_object().get(object))
        return std::unexpected(jsonError(code));
    std::size_t index = 0;
    for (auto field : object) {
        if (index++ != memberIndex)
            continue;
        simdjson::ondemand::value member;
        if (error_code code = field.value().get(member))
            return std::unexpected(jsonError(code));
        std::string_view token = member.raw_json_token();
        // The buffer is padded, so the byte after the bracket is always there to read.
        return token.data()[0] == '[' && token.data()[1] == ']';
    }
    return false;
}

template <typename Map, typename ReadMapValue>
Status readRawMap(dom::element value, const simdjson::padded_string& document,
                  std::size_t memberIndex, Map& field, ReadMapValue readMapValue) {
    if (value.is_null()) {
        field.clear();
        return {};
    }
    if (value.is_array()) {
        Result<bool> bare = isBareEmptyArray(document, memberIndex);
        if (!bare)
            return std::unexpected(bare.error());
        if (*bare) {
            field.clear();
            return {};
        }
        return std::unexpected(jsonError(simdjson::INCORRECT_TYPE));
    }
    return readMap(value, field, readMapValue);
}

constexpr std::string_view answerFields[] = {"status",    "message", "zel_version", "theme",
                                             "language",  "codecs",  "user",        "settings",
                                             "phonebook", "blf"};

Result<ResponseData> decode(std::string_view body) {
    simdjson::padded_string document(body);
    // The DOM parse checks the whole body: syntax, UTF-8, and nothing but white space after it.
    dom::parser parser;
    dom::element root;
    if (error_code code = parser.parse(document).get(root))
        return std::unexpected(jsonError(code));

    ResponseData answer;
    if (root.is_null())
        return answer;
    dom::object object;
    if (error_code code = root.get_object().get(object))
        return std::unexpected(jsonError(code));
    std::size_t memberIndex = 0;
    for (dom::key_value_pair member : object) {
        std::size_t index = memberIndex++;
        Status status;
        switch (matchField(member.key, answerFields)) {
            case 0:
                status = readText(member.value, answer.Status);
                break;
            case 1:
                status = readText(member.value, answer.Message);
                break;
            case 2:
                status = readText(member.value, answer.ZELVersion);
                break;
            case 3:
                status = readTheme(member.value, answer.Theme);
                break;
            case 4:
                status = readTheme(member.value, answer.Language);
                break;
            case 5:
                status = readCodecs(member.value, answer.Codecs);
                break;
            case 6:
                status = readUser(member.value, answer.User);
                break;
            case 7:
                status = readSettings(member.value, answer.Settings);
                break;
            case 8:
                status =
                    readRawMap(member.value, document, index, answer.Phonebook, readPhonebookEntry);
                break;
            case 9:
                status = readRawMap(member.value, document, index, answer.BLF, readBLFPage);
                break;
            default:
                break;
        }
        if (!status)
            return std::unexpected(status.error());
    }
    return answer;
}

}  // namespace

Result<ResponseData> decodeResponse(std::string_view body) {
    try {
        return decode(body);
    } catch (const std::bad_alloc&) {
        return std::unexpected(jsonError(simdjson::MEMALLOC));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace tolvane
