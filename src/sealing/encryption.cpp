// AES-256-CFB128 sealing, the machine-bound key, and URL-safe base64. The primitives come from
// crypto.h, OpenSSL or CNG by system.
#include "sealing/encryption.h"

#include <cstring>
#include <optional>
#include <span>

#include "buildsettings.h"
#include "platform/environment.h"
#include "report.h"
#include "sealing/crypto.h"

namespace tolvane {

namespace {

// Seals text into URL-safe base64 and opens it again, using one key held in a process-wide slot.
// Encrypting draws an IV, places it before the ciphertext and encodes the whole; decrypting
// decodes, splits off the IV and runs the cipher backwards. The key slot starts with the built-in
// key and is replaced once by a hash of that key and the processor string, which has to happen
// before any sealing or opening. A failed replacement is remembered and blocks both directions.
// The slot and the failure record are shared without locking.
constexpr std::size_t ivSize = 16;

FileKey baseKeyBytes() {
    static_assert(configBaseKey.size() == 32, "the base key is exactly 32 bytes");
    FileKey key{};
    std::memcpy(key.data(), configBaseKey.data(), key.size());
    return key;
}

// The key slot: the base key until updateEncryptionKeyWithPID derives this machine's key.
FileKey encryptionKey = baseKeyBytes();

// Set when this machine's key could not be derived: sealing then fails rather than use a key
// that another start would not find again.
std::optional<Error> keyFailure;

// Gives a writable view, valid only until the string is resized or destroyed. A non-const string
// selects this overload, so callers wanting the read-only one wrap the string in a string_view
// first.
std::span<unsigned char> bytesOf(std::string& text) {
    return {reinterpret_cast<unsigned char*>(text.data()), text.size()};
}

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Both directions pass through here, so the one check keeps the wiped key slot from being used
// after a failed derivation.
Status runCFB(crypto::Direction direction, const crypto::AesIV& iv,
              std::span<const unsigned char> in, std::span<unsigned char> out) {
    if (keyFailure) {
        return std::unexpected(*keyFailure);
    }
    return crypto::aes256Cfb128(direction, encryptionKey, iv, in, out);
}

constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char invalid = 0xff;

// Inverts the alphabet at compile time: 'A' maps to 0, 'a' to 26, '0' to 52, '-' to 62 and '_' to
// 63. Other characters, '=' and line breaks included, keep the marker 0xff, which no 6-bit value
// can equal.
constexpr std::array<unsigned char, 256> makeDecodeTable() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) {
        entry = invalid;
    }
    for (unsigned char i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(base64Alphabet[i])] = i;
    }
    return table;
}
constexpr std::array<unsigned char, 256> decodeTable = makeDecodeTable();

Error illegalBase64(std::size_t position) {
    return makeError("illegal base64 data at input byte " + std::to_string(position));
}

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

Result<FileKey> deriveFileKey(std::string_view baseKey, std::string_view processorID) {
    std::string joined;
    // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
    // key bytes in freed memory that the wipe below does not reach.
    joined.reserve(baseKey.size() + processorID.size());
    joined += baseKey;
    joined += processorID;
    Result<crypto::Sha256Digest> digest = crypto::sha256(bytesOf(std::string_view(joined)));
    // Wiped before the result is checked, so that the failure path clears the joined key as well.
    crypto::cleanse(bytesOf(joined));
    if (!digest) {
        return std::unexpected(digest.error());
    }
    return *digest;
}

std::string getProcessorID() {
    std::string id = getEnvironmentVariable("PROCESSOR_IDENTIFIER").value_or("");
    printText("Processor ID: " + id);
    return id;
}

// The key is derived from the slot's current content, not from the built-in constant. A second
// call would therefore hash the derived key again, and files sealed under the first result would
// no longer open.
Status updateEncryptionKeyWithPID() {
    std::string id = getProcessorID();
    Result<FileKey> derived = deriveFileKey(
        std::string_view(reinterpret_cast<const char*>(encryptionKey.data()), encryptionKey.size()),
        id);
    // The derivation has finished reading the slot by now, so it can be wiped. On failure it stays
    // zeroed and the recorded error stops its use.
    crypto::cleanse(encryptionKey);
    if (!derived) {
        keyFailure = wrapError("cannot derive the configuration file's key: ", derived.error());
        return std::unexpected(*keyFailure);
    }
    encryptionKey = *derived;
    crypto::cleanse(*derived);
    return {};
}

Result<std::string> encrypt(std::string_view text) {
    crypto::AesIV iv{};
    if (Status random = crypto::secureRandom(iv); !random) {
        return std::unexpected(random.error());
    }
    // The result is 16 bytes longer than the text. Empty text still gives the IV alone, which
    // encodes to 24 characters.
    std::string sealed(ivSize + text.size(), '\0');
    std::memcpy(sealed.data(), iv.data(), ivSize);
    std::span<unsigned char> bytes = bytesOf(sealed);
    if (Status ran = runCFB(crypto::Direction::Encrypt, iv, bytesOf(text), bytes.subspan(ivSize));
        !ran) {
        return std::unexpected(ran.error());
    }
    return encodeBase64URL(sealed);
}

Result<std::string> decrypt(std::string_view text) {
    auto sealed = decodeBase64URL(text);
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    // Exactly 16 bytes are accepted and open to an empty string; fewer cannot hold the IV.
    if (sealed->size() < ivSize) {
        return fail("ciphertext too short");
    }
    crypto::AesIV iv{};
    std::memcpy(iv.data(), sealed->data(), ivSize);
    std::string plain(sealed->size() - ivSize, '\0');
    if (Status ran = runCFB(crypto::Direction::Decrypt, iv,
                            bytesOf(std::string_view(*sealed)).subspan(ivSize), bytesOf(plain));
        !ran) {
        return std::unexpected(ran.error());
    }
    return plain;
}

std::string encodeBase64URL(std::string_view bytes) {
    std::string out;
    // Every started group of three bytes takes four characters: 16 bytes give (16 + 2) / 3 * 4 =
    // 24.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byteAt = [&bytes](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned value = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        out += base64Alphabet[value >> 18 & 63];
        out += base64Alphabet[value >> 12 & 63];
        out += base64Alphabet[value >> 6 & 63];
        out += base64Alphabet[value & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The leftover bytes sit at the top of the 24-bit value with zeros below. The single byte
        // 0x4d gives 0x4d0000, whose top two 6-bit parts are 19 and 16, so the output is "TQ==";
        // 0x4d 0x61 gives "TWE=".
        unsigned value = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
        out += base64Alphabet[value >> 18 & 63];
        out += base64Alphabet[value >> 12 & 63];
        out += rest == 2 ? base64Alphabet[value >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Decodes one group of four characters at a time, skipping line breaks. The positions in the
// errors are those a strict reader of padded base64 reports: the offending character, or the
// end of the input when padding is missing.
Result<std::string> decodeBase64URL(std::string_view src) {
    std::string out;
    out.reserve(src.size() / 4 * 3 + 3);
    std::size_t si = 0;
    while (si < src.size()) {
        unsigned char group[4] = {0, 0, 0, 0};
        std::size_t length = 4;
        bool finished = false;
        // The counter moves only when an alphabet character is stored, so line breaks may fall
        // anywhere inside a group.
        for (std::size_t j = 0; j < 4;) {
            if (si == src.size()) {
                if (j == 0) {
                    // The input ended between groups, possibly after trailing line breaks, so what
                    // has been decoded is complete.
                    return out;
                }
                // Missing padding: a group of fewer than four characters.
                return std::unexpected(illegalBase64(si - j));
            }
            char in = src[si++];
            unsigned char value = decodeTable[static_cast<unsigned char>(in)];
            if (value != invalid) {
                group[j++] = value;
                continue;
            }
            if (isLineBreak(in)) {
                continue;
            }
            if (in != '=') {
                return std::unexpected(illegalBase64(si - 1));
            }
            // Padding: only after two or three characters of a group.
            if (j < 2) {
                return std::unexpected(illegalBase64(si - 1));
            }
            // Two characters need a second '=', which may follow line breaks. "TQ=" fails at
            // position 3, the end of the input, while "TQ=A" fails at 2, the first '='.
            if (j == 2) {
                while (si < src.size() && isLineBreak(src[si])) {
                    ++si;
                }
                if (si == src.size()) {
                    return std::unexpected(illegalBase64(src.size()));
                }
                if (src[si] != '=') {
                    return std::unexpected(illegalBase64(si - 1));
                }
                ++si;
            }
            while (si < src.size() && isLineBreak(src[si])) {
                ++si;
            }
            if (si < src.size()) {
                return std::unexpected(illegalBase64(si));  // data after the padding
            }
            // The number of characters before the padding decides how many bytes are written
            // below: two give one byte, three give two.
            length = j;
            finished = true;
            break;
        }
        // Absent characters count as zero bits. For "TQ==" the value is 19 << 18 | 16 << 12 =
        // 0x4d0000, and only its top byte, 0x4d, is written.
        unsigned value = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
        out += static_cast<char>(value >> 16 & 0xff);
        if (length >= 3) {
            out += static_cast<char>(value >> 8 & 0xff);
        }
        if (length == 4) {
            out += static_cast<char>(value & 0xff);
        }
        if (finished) {
            break;
        }
    }
    return out;
}

}  // namespace tolvane
