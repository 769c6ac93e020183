// Reading the provisioning server's answer into a ResponseData, in one pass over the body.
#include "response.h"

#include <functional>
#include <new>
#include <span>

#include "json.h"
#include "text.h"

namespace tolvane {

namespace {

using json::Kind;
using json::Reader;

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

// The field a member fills: the exact name first, then the name ignoring case.
template <typename Field>
const Field* matchField(std::string_view member, std::span<const Field> fields) {
    for (const Field& field : fields) {
        if (member == field.name)
            return &field;
    }
    for (const Field& field : fields) {
        if (foldEquals(member, field.name))
            return &field;
    }
    return nullptr;
}

bool readText(Reader& reader, std::string& field) {
    switch (reader.peek()) {
        case Kind::String:
            return reader.readString(field);
        case Kind::Null:
            return reader.readNull();
        default:
            return reader.wrongKind("text");
    }
}

bool readWhole(Reader& reader, std::int64_t& field) {
    switch (reader.peek()) {
        case Kind::Number:
            return reader.readInt64(field);
        case Kind::Null:
            return reader.readNull();
        default:
            return reader.wrongKind("a whole number");
    }
}

// An object's members, each handed to `readMember` with its name; false when reading stopped.
// Null reads as no members at all.
template <typename ReadMember>
bool readMembers(Reader& reader, ReadMember readMember) {
    switch (reader.peek()) {
        case Kind::Object:
            break;
        case Kind::Null:
            return reader.readNull();
        default:
            return reader.wrongKind("an object");
    }
    reader.beginObject();
    bool first = true;
    std::string_view name;
    while (reader.nextMember(first, name)) {
        if (!readMember(name))
            return false;
    }
    return !reader.failed();
}

// One member of a record: its name on the wire and the field it fills, text or whole number.
template <typename Record>
struct Field {
    constexpr Field(std::string_view n, std::string Record::*t) : name(n), text(t) {}
    constexpr Field(std::string_view n, std::int64_t Record::*w) : name(n), whole(w) {}

    std::string_view name;
    std::string Record::*text = nullptr;
    std::int64_t Record::*whole = nullptr;
};

// Fills the named fields of an existing record without resetting it, so a repeated record member
// only overwrites what it names. Null leaves the record as it is.
template <typename Record>
bool readRecord(Reader& reader, Record& record, std::span<const Field<Record>> fields) {
    return readMembers(reader, [&](std::string_view name) {
        const Field<Record>* field = matchField(name, fields);
        if (field == nullptr)
            return reader.skipValue();
        return field->text ? readText(reader, record.*(field->text))
                           : readWhole(reader, record.*(field->whole));
    });
}

constexpr Field<Theme> themeFields[] = {
    {"version", &Theme::Version},
    {"file", &Theme::File},
};

constexpr Field<Codecs> codecsFields[] = {
    {"1", &Codecs::Codec1},
    {"2", &Codecs::Codec2},
    {"3", &Codecs::Codec3},
    {"4", &Codecs::Codec4},
};

constexpr Field<User> userFields[] = {
    {"fullname", &User::Fullname},   {"extension", &User::Extension},
    {"firstName", &User::FirstName}, {"prefixLastName", &User::PrefixLastName},
    {"lastName", &User::LastName},
};

constexpr Field<Settings> settingsFields[] = {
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
    {"MaxLineButton", &Settings::MaxLineButton},
};

constexpr Field<PhonebookEntry> phonebookEntryFields[] = {
    {"Name", &PhonebookEntry::Name},
    {"SecondName", &PhonebookEntry::SecondName},
    {"Company", &PhonebookEntry::Company},
    {"PhoneNumber", &PhonebookEntry::PhoneNumber},
    {"Department", &PhonebookEntry::Department},
    {"MobileNumber", &PhonebookEntry::MobileNumber},
};

constexpr Field<BLFEntry> blfEntryFields[] = {
    {"Label", &BLFEntry::Label},
    {"Label2", &BLFEntry::Label2},
    {"Ext", &BLFEntry::Ext},
    {"monitor", &BLFEntry::Monitor},
};

// Positions of keys already in an OrderedMap, so a later duplicate finds its earlier place
// without a linear search. Small maps are searched directly; past that an open-addressing table
// of positions is built and kept at most half full. It grows with the distinct keys, so memory
// follows the map and not the number of members in the document.
class KeyIndex {
public:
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

    template <typename Value>
    void rebuild(const OrderedMap<Value>& map, std::size_t atLeast) {
        std::size_t capacity = 64;
        while (capacity < atLeast)
            capacity *= 2;
        slots_.assign(capacity, 0);
        for (std::size_t i = 0; i < map.size(); ++i) {
            place(std::hash<std::string_view>{}(map[i].first), i + 1);
        }
    }

    std::vector<std::size_t> slots_;  // position + 1; 0 is an empty slot
    std::size_t lastHash_ = 0;
};

// A JSON object into a fresh map in document order, which replaces `out` once it is whole. A
// repeated key keeps the place of its first occurrence and takes the later value, read fresh.
template <typename Value, typename ReadValue>
bool readMap(Reader& reader, OrderedMap<Value>& out, ReadValue readValue) {
    OrderedMap<Value> map;
    KeyIndex index;
    bool read = readMembers(reader, [&](std::string_view key) {
        std::size_t position = index.find(map, key);
        if (position == map.size()) {
            map.emplace_back(std::string(key), Value{});
            index.added(map);
            return readValue(reader, map.back().second);
        }
        Value fresh{};
        if (!readValue(reader, fresh))
            return false;
        map[position].second = std::move(fresh);
        return true;
    });
    if (read)
        out = std::move(map);
    return read;
}

bool readPhonebookEntry(Reader& reader, PhonebookEntry& entry) {
    return readRecord<PhonebookEntry>(reader, entry, phonebookEntryFields);
}

bool readBLFEntry(Reader& reader, BLFEntry& entry) {
    return readRecord<BLFEntry>(reader, entry, blfEntryFields);
}

bool readBLFPage(Reader& reader, BLFPage& page) {
    return readMap(reader, page, readBLFEntry);
}

// Phonebook and BLF look at their member's raw bytes first: exactly "[]" is an empty map, any
// other array the wrong kind; null, as for every map, is an empty map.
template <typename Value, typename ReadValue>
bool readRawMap(Reader& reader, OrderedMap<Value>& field, ReadValue readValue) {
    if (reader.peek() == Kind::Array && reader.takeEmptyArray()) {
        field.clear();
        return true;
    }
    return readMap(reader, field, readValue);
}

struct AnswerMember {
    std::string_view name;
    bool (*read)(Reader&, ResponseData&);
};

constexpr AnswerMember answerMembers[] = {
    {"status", [](Reader& r, ResponseData& a) { return readText(r, a.Status); }},
    {"message", [](Reader& r, ResponseData& a) { return readText(r, a.Message); }},
    {"zel_version", [](Reader& r, ResponseData& a) { return readText(r, a.ZELVersion); }},
    {"theme",
     [](Reader& r, ResponseData& a) { return readRecord<Theme>(r, a.Theme, themeFields); }},
    {"language",
     [](Reader& r, ResponseData& a) { return readRecord<Theme>(r, a.Language, themeFields); }},
    {"codecs",
     [](Reader& r, ResponseData& a) { return readRecord<Codecs>(r, a.Codecs, codecsFields); }},
    {"user", [](Reader& r, ResponseData& a) { return readRecord<User>(r, a.User, userFields); }},
    {"settings",
     [](Reader& r, ResponseData& a) {
         return readRecord<Settings>(r, a.Settings, settingsFields);
     }},
    {"phonebook",
     [](Reader& r, ResponseData& a) { return readRawMap(r, a.Phonebook, readPhonebookEntry); }},
    {"blf", [](Reader& r, ResponseData& a) { return readRawMap(r, a.BLF, readBLFPage); }},
};

Result<ResponseData> decode(std::string_view body) {
    Reader reader(body);
    ResponseData answer;
    readMembers(reader, [&](std::string_view name) {
        const AnswerMember* member = matchField<AnswerMember>(name, answerMembers);
        return member ? member->read(reader, answer) : reader.skipValue();
    });
    if (Status status = reader.finish(); !status)
        return std::unexpected(status.error());
    return answer;
}

}  // namespace

Result<ResponseData> decodeResponse(std::string_view body) {
    try {
        return decode(body);
    } catch (const std::bad_alloc&) {
        return fail("out of memory while reading the answer");
    }
}

}  // namespace tolvane
