// The cryptographic primitives through Windows' CNG (bcrypt). AES runs block by block in ECB and
// the CFB-128 feedback is ours: CNG's own CFB mode feeds back 8 bits unless told otherwise, and
// Wine does not let it be told, so a build relying on it could seal differently on each.
#include "sealing/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

namespace tolvane::crypto {

namespace {

// Provides hashing, random bytes and AES through CNG handles, each held by a smart pointer that
// releases it on every return path. Hashing and AES open an algorithm provider first and then
// create a hash or key from it; the random source needs no provider. Declaration order matters
// there: the hash or key is declared after its provider and so is destroyed before it. NTSTATUS
// values count as success when not negative, and other values become error text.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

Error cngError(std::string_view what, NTSTATUS status) {
    char code[16];
    // "0x", eight hex digits and the terminator take 11 characters, so the 16-byte buffer holds
    // any 32-bit status.
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    return makeError(std::string(what) + " (NTSTATUS " + code + ")");
}

struct AlgorithmCloser {
    void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using Algorithm = std::unique_ptr<std::remove_pointer_t<BCRYPT_ALG_HANDLE>, AlgorithmCloser>;

struct HashDestroyer {
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};
using Hash = std::unique_ptr<std::remove_pointer_t<BCRYPT_HASH_HANDLE>, HashDestroyer>;

struct KeyDestroyer {
    void operator()(void* key) const { BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<BCRYPT_KEY_HANDLE>, KeyDestroyer>;

// The raw handle gets its owner only after success, so a failed open leaves nothing to close. On
// success the caller owns the provider and must keep it alive while hashes or keys made from it
// are in use.
Result<Algorithm> openAlgorithm(const wchar_t* name, std::string_view what) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0);
    if (!succeeded(status)) {
        return std::unexpected(cngError(std::string("cannot open ") + std::string(what), status));
    }
    return Algorithm(handle);
}

// The CNG calls take ULONG lengths.
constexpr std::size_t largestPiece = 1u << 30;

}  // namespace

Result<Sha256Digest> sha256(std::span<const unsigned char> bytes) {
    auto algorithm = openAlgorithm(BCRYPT_SHA256_ALGORITHM, "SHA-256");
    if (!algorithm) {
        return std::unexpected(algorithm.error());
    }
    BCRYPT_HASH_HANDLE handle = nullptr;
    // The null object buffer leaves CNG to allocate the hash's memory, and the null secret makes
    // this a plain hash rather than a keyed one.
    NTSTATUS status = BCryptCreateHash(algorithm->get(), &handle, nullptr, 0, nullptr, 0, 0);
    if (!succeeded(status)) {
        return std::unexpected(cngError("SHA-256 failed", status));
    }
    Hash hash(handle);
    // Successive calls extend the same hash, so the pieces give the digest of the whole input.
    // Empty input skips the loop and still gets a valid digest from the finishing call.
    while (!bytes.empty()) {
        std::size_t piece = std::min(bytes.size(), largestPiece);
        // CNG does not write the input; its prototype just lacks the const.
        status = BCryptHashData(hash.get(), const_cast<PUCHAR>(bytes.data()),
                                static_cast<ULONG>(piece), 0);
        if (!succeeded(status)) {
            return std::unexpected(cngError("SHA-256 failed", status));
        }
        bytes = bytes.subspan(piece);
    }
    Sha256Digest digest{};
    status = BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!succeeded(status)) {
        return std::unexpected(cngError("SHA-256 failed", status));
    }
    return digest;
}

Status secureRandom(std::span<unsigned char> out) {
    while (!out.empty()) {
        std::size_t piece = std::min(out.size(), largestPiece);
        // The system-preferred flag requires the algorithm handle to be null.
        NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(piece),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!succeeded(status)) {
            return std::unexpected(cngError("cannot read the secure random source", status));
        }
        out = out.subspan(piece);
    }
    return {};
}

Status aes256Cfb128(Direction direction, const AesKey& key, const AesIV& iv,
                    std::span<const unsigned char> in, std::span<unsigned char> out) {
    if (out.size() != in.size()) {
        return fail("AES: output and input differ in size");
    }
    auto algorithm = openAlgorithm(BCRYPT_AES_ALGORITHM, "AES");
    if (!algorithm) {
        return std::unexpected(algorithm.error());
    }
    // The mode is set on the provider before the key is generated, because a key takes its
    // chaining mode from the provider at creation. The size is that of the wide string in bytes,
    // terminator included.
    NTSTATUS status =
        BCryptSetProperty(algorithm->get(), BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                          static_cast<ULONG>(sizeof BCRYPT_CHAIN_MODE_ECB), 0);
    if (!succeeded(status)) {
        return std::unexpected(cngError("cannot set up AES", status));
    }
    BCRYPT_KEY_HANDLE keyHandle = nullptr;
    status = BCryptGenerateSymmetricKey(algorithm->get(), &keyHandle, nullptr, 0,
                                        const_cast<PUCHAR>(key.data()),
                                        static_cast<ULONG>(key.size()), 0);
    if (!succeeded(status)) {
        return std::unexpected(cngError("cannot set up AES", status));
    }
    Key aes(keyHandle);

    // CFB-128: each block of key stream is AES of the previous ciphertext block (the IV first);
    // the text is XORed with it, and a last partial block uses only the stream it needs.
    AesIV feedback = iv;
    std::array<unsigned char, 16> stream{};
    // With 20 bytes of input, the first round handles 16 and the second 4, after which the offset
    // is 32 and the loop ends. Empty input makes no round and succeeds.
    for (std::size_t done = 0; done < in.size(); done += stream.size()) {
        ULONG written = 0;
        // Encrypts in both directions, since CFB decryption also needs the forward cipher to
        // rebuild the key stream. The input is always a full 16-byte block, which ECB without
        // padding requires.
        status = BCryptEncrypt(aes.get(), feedback.data(), static_cast<ULONG>(feedback.size()),
                               nullptr, nullptr, 0, stream.data(),
                               static_cast<ULONG>(stream.size()), &written, 0);
        if (!succeeded(status) || written != stream.size()) {
            cleanse(stream);
            cleanse(feedback);
            return std::unexpected(cngError("AES failed", status));
        }
        std::size_t count = std::min(stream.size(), in.size() - done);
        for (std::size_t i = 0; i < count; ++i) {
            // The input byte is copied before the output is written, so the ciphertext is still at
            // hand for the feedback when both spans cover the same memory.
            unsigned char inByte = in[done + i];
            out[done + i] = static_cast<unsigned char>(inByte ^ stream[i]);
            // The feedback must be ciphertext either way: the byte just produced when encrypting,
            // the byte just read when decrypting. A partial block leaves the rest of the feedback
            // stale, which is harmless as no round follows it.
            feedback[i] = direction == Direction::Encrypt ? out[done + i] : inByte;
        }
    }
    cleanse(stream);
    cleanse(feedback);
    return {};
}

void cleanse(std::span<unsigned char> bytes) {
    SecureZeroMemory(bytes.data(), bytes.size());
}

}  // namespace tolvane::crypto
