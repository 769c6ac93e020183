// The provisioning server's answer, as the writers consume it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace tolvane {

// A JSON object read as a map that keeps the answer's order: keys are unique, and a later
// duplicate replaces the earlier value in its place. The BLF writer numbers keys in this order.
template <typename Value>
using OrderedMap = std::vector<std::pair<std::string, Value>>;

// A file the server offers under a version: the theme, and the language package as well
// (ResponseData::Language), both downloaded by file name when their version changes.
struct Theme {
    std::string Version;
    std::string File;
    bool operator==(const Theme&) const = default;
};

struct Codecs {
    std::string Codec1;
    std::string Codec2;
    std::string Codec3;
    std::string Codec4;
    bool operator==(const Codecs&) const = default;
};

struct User {
    std::string Fullname;
    std::string Extension;
    std::string FirstName;
    std::string PrefixLastName;
    std::string LastName;
    bool operator==(const User&) const = default;
};

struct Settings {
    std::string BrowserURL;
    std::string ContactURL;
    std::int64_t ShowNotes = 0;
    std::string Theme;
    std::string AP_ServerURL;
    std::int64_t AP_RemoveManuallyConfiguredBLF = 0;
    std::string AP_Username;
    std::string AP_Password;
    std::string WebSearchURL;
    std::int64_t WebSearchEnabled = 0;
    std::int64_t ShowBrowserButton = 0;
    std::int64_t MaxLineButton = 0;
    bool operator==(const Settings&) const = default;
};

struct PhonebookEntry {
    std::string Name;
    std::string SecondName;
    std::string Company;
    std::string PhoneNumber;
    std::string Department;
    std::string MobileNumber;
    bool operator==(const PhonebookEntry&) const = default;
};

// Key: the contact's ID as decimal text, checked by the address book writer.
using Phonebook = OrderedMap<PhonebookEntry>;

struct BLFEntry {
    std::string Label;
    std::string Label2;
    std::string Ext;
    std::int64_t Monitor = 0;
    bool operator==(const BLFEntry&) const = default;
};

// Page key ("monitor", "mobile", "phonebook", "personal") to the page's entries by entry key.
using BLFPage = OrderedMap<BLFEntry>;
using BLF = OrderedMap<BLFPage>;

struct ResponseData {
    // The server's own status text, printed as it came; not a tolvane::Status.
    std::string Status;
    std::string Message;
    std::string ZELVersion;
    tolvane::Theme Theme;
    tolvane::Theme Language;
    tolvane::Codecs Codecs;
    tolvane::User User;
    tolvane::Settings Settings;
    tolvane::Phonebook Phonebook;
    tolvane::BLF BLF;
    bool operator==(const ResponseData&) const = default;
};

// Reads the provisioning server's answer in one pass. The whole body must be JSON; a syntax error
// anywhere is reported before a value of the wrong kind. Kinds are strict (text only from strings,
// whole numbers only from integer literals within 64 bits), names match exactly or else ignoring
// case, unknown members are skipped whatever they hold, a later duplicate wins, and null leaves a
// field as it is (Phonebook and BLF: an empty map). Ill-formed UTF-8 and lone surrogates inside
// strings read as U+FFFD. Errors name their place: line, column and the member's path.
Result<ResponseData> decodeResponse(std::string_view body);

}  // namespace tolvane
