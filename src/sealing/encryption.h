// The sealing cipher of the configuration file and the key it uses on this machine.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "error.h"

namespace tolvane {

using FileKey = std::array<unsigned char, 32>;

// SHA-256 of the base key's bytes followed by the processor identification string.
Result<FileKey> deriveFileKey(std::string_view baseKey, std::string_view processorID);

// The value of PROCESSOR_IDENTIFIER (empty when unset). Writes "Processor ID: " and the value to
// standard output without a line feed.
std::string getProcessorID();

// Replaces the build-time base key with the key for this machine (PID: the processor
// identification, getProcessorID, not a process). Once per process, before the
// first encrypt or decrypt. If that fails, every later encrypt and decrypt fails with its error.
Status updateEncryptionKeyWithPID();

// AES-256-CFB128 under the current key with a fresh random IV; gives padded URL-safe base64 of
// the IV followed by the ciphertext.
Result<std::string> encrypt(std::string_view text);

// The reverse of encrypt. A wrong key is not detected here: it gives meaningless bytes.
Result<std::string> decrypt(std::string_view text);

// Padded base64 with the URL-safe alphabet.
std::string encodeBase64URL(std::string_view bytes);

// Line feeds and carriage returns are skipped; any other fault gives
// "illegal base64 data at input byte N", N counted from 0.
Result<std::string> decodeBase64URL(std::string_view text);

}  // namespace tolvane
