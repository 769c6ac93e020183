// The configuration file's key-value text: reading never fails badly, what it reads formats and
// reads back as the same record, and what the writer accepts reads back as written.
#include <cstdint>
#include <string>
#include <string_view>

#include "config_record.h"
#include "fuzz_support.h"
#include "sealing/config.h"
#include "text.h"

using namespace tolvane;
using tolvane::fuzz::require;
using tolvane::test::sameRecord;

namespace {

// Reading: a record read formats, and the formatted text reads back as the same record. An error
// quotes at most about 200 bytes of the line, cut where a UTF-8 sequence ends.
void checkRead(std::string_view text) {
    Result<Config> read = parseKeyValueContent(text);
    if (!read) {
        const std::string& message = read.error().message;
        require(!message.empty(), "an error without a message");
        require(message.size() <= 32 + 200 + 3, "an error that quotes more than 200 bytes");
        require(!isValidUtf8(text) || isValidUtf8(message),
                "an error that cuts a UTF-8 sequence of valid input");
        return;
    }
    require(read->Folder.empty(), "the folder read from the file");
    Result<std::string> formatted = formatKeyValueContent(*read);
    require(formatted.has_value(), "a record read from text that the writer refuses");
    Result<Config> again = parseKeyValueContent(*formatted);
    require(again.has_value(), "formatted text that does not read");
    require(sameRecord(*read, *again), "read, format, read gives another record");
}

// Writing: the input cut at NUL bytes into the five stored values. What the writer accepts reads
// back with the credentials exactly as they were and the versions trimmed.
void checkWrite(std::string_view bytes) {
    std::string fields[5];
    std::size_t field = 0;
    for (char c : bytes) {
        if (c == '\0') {
            if (++field == 5) {
                break;
            }
            continue;
        }
        fields[field] += c;
    }
    Config record{fields[0], fields[1], fields[2], "", fields[3], fields[4]};
    Result<std::string> formatted = formatKeyValueContent(record);
    if (!formatted) {
        return;
    }
    Result<Config> read = parseKeyValueContent(*formatted);
    require(read.has_value(), "text the writer made does not read");
    require(read->Domain == record.Domain && read->SipUsername == record.SipUsername &&
                read->SipPassword == record.SipPassword,
            "a credential reads back changed");
    require(read->ThemeVersion == trimWhiteSpace(record.ThemeVersion) &&
                read->LanguageVersion == trimWhiteSpace(record.LanguageVersion),
            "a version reads back other than trimmed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvane::fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = tolvane::fuzz::asText(data, size);
    checkRead(bytes);
    checkWrite(bytes);
    return 0;
}
