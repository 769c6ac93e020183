// The cryptographic primitives through OpenSSL's libcrypto (POSIX builds).
#include "sealing/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tolvane::crypto {

namespace {

// Wraps libcrypto calls so that failures come back as error values and the cipher context is freed
// on every return path. The hash, random and AES functions each turn a failed library call into an
// error through one helper, which drains OpenSSL's per-thread error queue. No state is kept here
// between calls: each AES run creates its own context from the key and IV it is given.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

Error openSSLError(std::string_view what) {
    std::string message(what);
    // Takes the oldest queued error. With an empty queue the code is 0 and the message stays as
    // the caller gave it.
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += ": ";
        message += text;
    }
    // Drops whatever is still queued on this thread, so that a later failure does not report a
    // leftover error as its own cause.
    ERR_clear_error();
    return makeError(std::move(message));
}

}  // namespace

Result<Sha256Digest> sha256(std::span<const unsigned char> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        return std::unexpected(openSSLError("SHA-256 failed"));
    }
    return digest;
}

Status secureRandom(std::span<unsigned char> out) {
    // RAND_bytes takes an int: never more than a few bytes here, but keep it safe.
    while (!out.empty()) {
        std::size_t chunk = std::min<std::size_t>(out.size(), 1 << 20);
        if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
            return std::unexpected(openSSLError("cannot read the secure random source"));
        }
        out = out.subspan(chunk);
    }
    return {};
}

Status aes256Cfb128(Direction direction, const AesKey& key, const AesIV& iv,
                    std::span<const unsigned char> in, std::span<unsigned char> out) {
    if (out.size() != in.size()) {
        return fail("AES: output and input differ in size");
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        return std::unexpected(openSSLError("cannot create cipher context"));
    }
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cfb128(), nullptr, key.data(), iv.data(),
                          direction == Direction::Encrypt ? 1 : 0) != 1) {
        return std::unexpected(openSSLError("cannot set up AES"));
    }
    std::size_t done = 0;
    while (done < in.size()) {
        // The length parameter is an int, so one call gets at most 2^30 bytes. The context carries
        // the feedback from call to call, so splitting does not change the output.
        int chunk = static_cast<int>(std::min<std::size_t>(in.size() - done, 1 << 30));
        int produced = 0;
        if (EVP_CipherUpdate(context.get(), out.data() + done, &produced, in.data() + done,
                             chunk) != 1) {
            return std::unexpected(openSSLError("AES failed"));
        }
        done += static_cast<std::size_t>(produced);
    }
    // CFB holds back no partial block and adds no padding, so no finalising call is needed to get
    // the last bytes.
    return {};
}

void cleanse(std::span<unsigned char> bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace tolvane::crypto
