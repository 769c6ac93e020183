// URL-safe base64 and the sealing cipher of the configuration file: decoding any text either fails
// with the decoder's own error or gives bytes that encode back to the same characters; unsealing
// any text never fails badly; sealing and unsealing give back the input.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sealing/encryption.h"

using namespace tolvane;
using tolvane::fuzz::require;

namespace {

void checkDecode(std::string_view text) {
    Result<std::string> decoded = decodeBase64URL(text);
    if (!decoded) {
        const std::string& message = decoded.error().message;
        constexpr std::string_view prefix = "illegal base64 data at input byte ";
        require(message.starts_with(prefix), "a decoding error of another form");
        std::string position = message.substr(prefix.size());
        require(!position.empty() && position.find_first_not_of("0123456789") == std::string::npos,
                "a decoding error without a position");
        require(std::stoull(position) <= text.size(), "a position past the end of the input");
        return;
    }
    // Line breaks are skipped; everything else comes back, but for the unused low bits of the last
    // character before padding, which a non-strict decoder ignores.
    std::string kept;
    for (char c : text) {
        if (c != '\n' && c != '\r') {
            kept += c;
        }
    }
    std::string encoded = encodeBase64URL(*decoded);
    require(encoded.size() == kept.size(), "decoded bytes encode to another length");
    std::size_t padding = 0;
    while (padding < kept.size() && kept[kept.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::size_t exact = kept.size() - padding - (padding > 0 ? 1 : 0);
    require(encoded.compare(0, exact, kept, 0, exact) == 0, "decoded bytes encode otherwise");
    require(
        encoded.compare(kept.size() - padding, padding, kept, kept.size() - padding, padding) == 0,
        "decoded bytes encode with other padding");
}

void checkEncode(std::string_view bytes) {
    std::string encoded = encodeBase64URL(bytes);
    require(encoded.size() == (bytes.size() + 2) / 3 * 4, "an encoding of the wrong length");
    Result<std::string> decoded = decodeBase64URL(encoded);
    require(decoded.has_value() && *decoded == bytes, "encode, decode gives other bytes");
}

void checkSealing(std::string_view bytes) {
    // Any text unseals or fails; a wrong key is not detected, so the bytes themselves are not
    // checked.
    Result<std::string> opened = decrypt(bytes);
    if (opened) {
        Result<std::string> raw = decodeBase64URL(bytes);
        require(raw.has_value() && raw->size() >= 16 && opened->size() == raw->size() - 16,
                "unsealed text of the wrong length");
    }

    Result<std::string> sealed = encrypt(bytes);
    require(sealed.has_value(), "sealing failed");
    Result<std::string> unsealed = decrypt(*sealed);
    require(unsealed.has_value() && *unsealed == bytes, "seal, unseal gives other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvane::fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = tolvane::fuzz::asText(data, size);
    checkDecode(bytes);
    checkEncode(bytes);
    checkSealing(bytes);
    return 0;
}
