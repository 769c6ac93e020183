// The provisioning request body and its string escaper.
#include "exchange/request.h"

#include <cstdint>

#include "buildsettings.h"
#include "text.h"

namespace tolvane {

// Appends to what `out` already holds and adds both quotation marks itself, so callers write only
// the punctuation around the value. Empty text gives "".
void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Unsigned, because a plain char may be signed and bytes from 0x80 up would then compare
        // as negative and pass for ASCII.
        auto c = static_cast<std::uint8_t>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '<':
                case '>':
                case '&':
                    out += "\\u00";
                    appendHexByte(out, c);
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        appendHexByte(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in JavaScript, so they travel escaped.
        if (length == 3 && c == 0xE2 && static_cast<std::uint8_t>(text[i + 1]) == 0x80 &&
            (static_cast<std::uint8_t>(text[i + 2]) & 0xFE) == 0xA8) {
            out += static_cast<std::uint8_t>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
}

std::string encodeProvisioningRequest(const Config& config) {
    std::string body;
    // The fixed punctuation, names and quotation marks take 56 bytes, which leaves 8 of the 64 for
    // the version. This is only an estimate: an escape can turn one byte into six, and the string
    // then grows by itself.
    body.reserve(64 + config.Domain.size() + config.SipPassword.size() + config.SipUsername.size());
    body += "{\"appletversion\":";
    appendJsonString(body, appVersion);
    body += ",\"domain\":";
    appendJsonString(body, config.Domain);
    body += ",\"password\":";
    appendJsonString(body, config.SipPassword);
    body += ",\"user\":";
    appendJsonString(body, config.SipUsername);
    body += '}';
    return body;
}

}  // namespace tolvane
