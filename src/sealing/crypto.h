// The cryptographic primitives of the sealed configuration file: SHA-256, a secure random source
// and AES-256 in CFB-128 mode. OpenSSL on POSIX (crypto_openssl.cpp), CNG on Windows
// (crypto_windows.cpp); both give the same bytes for the same key, IV and text.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "error.h"

namespace tolvane::crypto {

using Sha256Digest = std::array<unsigned char, 32>;
using AesKey = std::array<unsigned char, 32>;
using AesIV = std::array<unsigned char, 16>;

Result<Sha256Digest> sha256(std::span<const unsigned char> bytes);

// Fills `out` from the system's cryptographically secure source.
Status secureRandom(std::span<unsigned char> out);

enum class Direction { Encrypt, Decrypt };

// AES-256 with 128-bit cipher feedback over `in` into `out`, which has the same size; no padding.
Status aes256Cfb128(Direction direction, const AesKey& key, const AesIV& iv,
                    std::span<const unsigned char> in, std::span<unsigned char> out);

// Overwrites key material so that the compiler cannot drop the writes as dead.
void cleanse(std::span<unsigned char> bytes);

}  // namespace tolvane::crypto
