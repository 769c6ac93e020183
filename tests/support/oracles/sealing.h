// Seals and unseals configuration files with the openssl command-line tool, independently of
// the applet's own cipher code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::test {

// The processor identification string the sealing tests run under.
inline constexpr std::string_view testProcessorID =
    "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel";

// Sets PROCESSOR_IDENTIFIER to testProcessorID and derives the applet's key from it, once per
// test process. Swallows the "Processor ID: " line it prints.
void useTestProcessorKey();

// Bytes as lower-case hexadecimal digits.
std::string hex(std::string_view bytes);

// SHA-256 of the build's base key and `processorID`, as lower-case hex, by `openssl dgst`.
std::string fileKeyHex(std::string_view processorID);

// "ZELTVC" + URL-safe base64 of IV + AES-256-CFB128 ciphertext, made by `openssl enc`.
std::string sealWithOpenSSL(std::string_view plain, std::string_view keyHex,
                            const std::filesystem::path& scratch);

// The plain text of a sealed file, unsealed by `openssl enc -d`.
std::string unsealWithOpenSSL(std::string_view sealedFile, std::string_view keyHex,
                              const std::filesystem::path& scratch);

}  // namespace tolvane::test
