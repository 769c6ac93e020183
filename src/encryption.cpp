// AES-256-CFB128 sealing with OpenSSL, the machine-bound key, and URL-safe base64.
#include "encryption.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "buildsettings.h"
#include "environment.h"
#include "report.h"

namespace tolvane {

namespace {

// AES works on 16-byte blocks, and CFB128 takes an IV of one block. encrypt puts it in front of
// the ciphertext and decrypt reads it back from there, so changing this size makes text already
// sealed unreadable.
constexpr std::size_t ivSize = 16;

FileKey baseKeyBytes() {
    static_assert(configBaseKey.size() == 32, "the base key is exactly 32 bytes");
    FileKey key{};
    std::memcpy(key.data(), configBaseKey.data(), key.size());
    return key;
}

// The key slot: the base key until updateEncryptionKeyWithPID derives this machine's key.
FileKey encryptionKey = baseKeyBytes();

// Lets runCFB free the context on each of its return paths, the early error returns included.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Takes the oldest entry of OpenSSL's error queue as the detail, then empties the queue, so that a
// later failure cannot report an error left over from this one.
Error openSSLError(std::string_view what) {
    std::string message(what);
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += ": ";
        message += text;
    }
    ERR_clear_error();
    return makeError(std::move(message));
}

// Runs AES-256-CFB128 over `in` into `out` (same length); CFB needs no padding.
Status runCFB(bool encrypting, const unsigned char* iv, const unsigned char* in, unsigned char* out,
              std::size_t length) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        return std::unexpected(openSSLError("cannot create cipher context"));
    }
    // The key is read from the shared slot on each call, so text sealed before
    // updateEncryptionKeyWithPID runs does not open after it.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cfb128(), nullptr, encryptionKey.data(), iv,
                          encrypting ? 1 : 0) != 1) {
        return std::unexpected(openSSLError("cannot set up AES"));
    }
    std::size_t done = 0;
    // EVP_CipherUpdate takes its length as an int, so longer input goes through in pieces of at
    // most 1 GiB. The context carries the CFB state from one piece to the next. An empty input
    // skips the loop and succeeds.
    while (done < length) {
        int chunk = static_cast<int>(std::min<std::size_t>(length - done, 1 << 30));
        int produced = 0;
        if (EVP_CipherUpdate(context.get(), out + done, &produced, in + done, chunk) != 1) {
            return std::unexpected(openSSLError("AES failed"));
        }
        done += static_cast<std::size_t>(produced);
    }
    return {};
}

constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Lies outside the values 0 to 63 that a base64 character can stand for. Padding and line breaks
// map to it too, so the decoder has to test for them after the lookup.
constexpr unsigned char invalid = 0xff;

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

// SHA-256 over the base key followed directly by the processor ID. An empty ID is accepted and
// gives the hash of the base key alone.
FileKey deriveFileKey(std::string_view baseKey, std::string_view processorID) {
    std::string joined;
    // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
    // key in freed memory that the wipe below does not reach.
    joined.reserve(baseKey.size() + processorID.size());
    joined += baseKey;
    joined += processorID;
    FileKey digest{};
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest.data());
    OPENSSL_cleanse(joined.data(), joined.size());
    return digest;
}

// An unset variable counts as an empty ID, not as an error.
std::string getProcessorID() {
    std::string id = getEnvironmentVariable("PROCESSOR_IDENTIFIER").value_or("");
    printText("Processor ID: " + id);
    return id;
}

// Replaces the key slot with a hash of its own content and the processor ID. Run it once, before
// the first encrypt or decrypt: a second call would hash the derived key again and give a
// different one.
void updateEncryptionKeyWithPID() {
    std::string id = getProcessorID();
    FileKey derived = deriveFileKey(
        std::string_view(reinterpret_cast<const char*>(encryptionKey.data()), encryptionKey.size()),
        id);
    // The derivation reads the slot through a view, so the old key may be wiped only after it.
    OPENSSL_cleanse(encryptionKey.data(), encryptionKey.size());
    encryptionKey = derived;
    OPENSSL_cleanse(derived.data(), derived.size());
}

// The result is base64 of the IV followed by the ciphertext. Five bytes of text become 21 sealed
// bytes and 28 characters.
Result<std::string> encrypt(std::string_view text) {
    std::string sealed(ivSize + text.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh random IV for each call makes equal texts seal differently; under one key, CFB must
    // not repeat an IV.
    if (RAND_bytes(bytes, static_cast<int>(ivSize)) != 1) {
        return std::unexpected(openSSLError("cannot read the secure random source"));
    }
    auto ran = runCFB(true, bytes, reinterpret_cast<const unsigned char*>(text.data()),
                      bytes + ivSize, text.size());
    if (!ran) {
        return std::unexpected(ran.error());
    }
    return encodeBase64URL(sealed);
}

Result<std::string> decrypt(std::string_view text) {
    auto sealed = decodeBase64URL(text);
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    // Exactly 16 bytes pass: that is a sealed empty text. The check also keeps the subtraction
    // below from wrapping around.
    if (sealed->size() < ivSize) {
        return fail("ciphertext too short");
    }
    std::string plain(sealed->size() - ivSize, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed->data());
    auto ran = runCFB(false, bytes, bytes + ivSize, reinterpret_cast<unsigned char*>(plain.data()),
                      plain.size());
    if (!ran) {
        return std::unexpected(ran.error());
    }
    return plain;
}

std::string encodeBase64URL(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Where char is signed, a byte above 0x7f would turn negative and spoil the shifts below,
    // hence the cast.
    auto byteAt = [&bytes](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "ABC" is 0x414243, which gives
        // 16, 20, 9, 3 and so "QUJD".
        unsigned value = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        out += base64Alphabet[value >> 18 & 63];
        out += base64Alphabet[value >> 12 & 63];
        out += base64Alphabet[value >> 6 & 63];
        out += base64Alphabet[value & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits and padding fills the group: "A" becomes "QQ==" and
        // "AB" becomes "QUI=".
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
        for (std::size_t j = 0; j < 4;) {
            if (si == src.size()) {
                // The input ended between groups, perhaps after trailing line breaks, so it is
                // complete.
                if (j == 0) {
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
            // Two characters need two padding signs, with line breaks allowed between them; three
            // characters need just the one already read.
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
            length = j;
            finished = true;
            break;
        }
        // Characters absent from a padded group are still zero here. Two characters yield one
        // byte, three yield two and four yield three: "QUI=" gives 0x414200, of which "AB" is
        // kept.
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
