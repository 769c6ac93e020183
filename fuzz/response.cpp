// The provisioning server's answer: any body decodes or fails with a message, every text decoded
// is well-formed UTF-8, and the maps' keys are unique, as the writers rely on.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "response.h"
#include "text.h"

using namespace tolvane;
using tolvane::fuzz::require;

namespace {

void requireText(const std::string& text) {
    require(isValidUtf8(text), "a decoded text that is not well-formed UTF-8");
}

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
    tolvane::fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<ResponseData> answer = decodeResponse(tolvane::fuzz::asText(data, size));
    if (!answer) {
        require(!answer.error().message.empty(), "an error without a message");
        return 0;
    }
    checkAnswer(*answer);
    return 0;
}
