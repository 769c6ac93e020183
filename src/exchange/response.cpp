// Reading the provisioning server's answer into a ResponseData, in one pass over the body.
#include "exchange/response.h"

#include <new>
#include <span>

#include "exchange/json.h"
#include "exchange/json_map.h"
#include "text.h"

namespace tolvane {

namespace {

using json::Kind;
using json::Reader;
using json::readMap;
using json::readMembers;
using json::readText;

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
        if (c != asciiLower(field[j++])) {
            return false;
        }
    }
    return i == member.size() && j == field.size();
}

// The field a member fills: the exact name first, then the name ignoring case.
template <typename Field>
const Field* matchField(std::string_view member, std::span<const Field> fields) {
    for (const Field& field : fields) {
        if (member == field.name) {
            return &field;
        }
    }
    for (const Field& field : fields) {
        if (foldEquals(member, field.name)) {
            return &field;
        }
    }
    return nullptr;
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
        if (field == nullptr) {
            return reader.skipValue();
        }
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
    if (Status status = reader.finish(); !status) {
        return std::unexpected(status.error());
    }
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
