// Sealing through the openssl command-line tool.
#include "sealing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "buildsettings.h"
#include "scratch.h"
#include "sealing/encryption.h"
#include "test_tools.h"
#include "text.h"

namespace tolvane::test {

namespace fs = std::filesystem;

namespace {

// Seals and unseals by passing files in a scratch folder from one openssl run to the next, with
// relative names that resolve because the tool runs there. A sealed file is the prefix, then
// URL-safe base64 of a 16-byte IV and the ciphertext. A non-zero exit becomes an exception, so
// later steps never read the output of a failed one.
std::string openssl(const std::vector<std::string>& arguments, const fs::path& scratch) {
    ProcessOutcome outcome = runTestTool(TestTool::OpenSSL, arguments, scratch);
    if (outcome.exitStatus != 0) {
        throw std::runtime_error("openssl failed: " + outcome.standardError);
    }
    return outcome.standardOutput;
}

std::string toStandardAlphabet(std::string text) {
    for (char& c : text) {
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    return text;
}

// Padding signs pass through unchanged, so the reverse mapping needs to restore only two
// characters.
std::string toURLAlphabet(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            continue;
        }
        out += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

}  // namespace

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        appendHexByte(out, c);
    }
    return out;
}

void useTestProcessorKey() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    setVariable("PROCESSOR_IDENTIFIER", std::string(testProcessorID).c_str());
    ::testing::internal::CaptureStdout();
    Status derived = updateEncryptionKeyWithPID();
    ::testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended, so that throwing does not leave standard output
    // redirected.
    if (!derived) {
        throw std::runtime_error(derived.error().message);
    }
}

std::string fileKeyHex(std::string_view processorID) {
    ScratchFolder scratch;
    writeFile(scratch / "key-input", std::string(configBaseKey) + std::string(processorID));
    std::string out = openssl({"dgst", "-sha256", "-r", "key-input"}, scratch.path());
    // With -r the digest comes first on the line; 32 bytes make 64 hex digits.
    return out.substr(0, 64);
}

std::string sealWithOpenSSL(std::string_view plain, std::string_view keyHex,
                            const fs::path& scratch) {
    // A fixed IV makes the result repeatable for the same text and key.
    const std::string iv = "0123456789abcdef0123456789abcdef";
    writeFile(scratch / "plain", plain);
    openssl({"enc", "-aes-256-cfb", "-K", std::string(keyHex), "-iv", iv, "-in", "plain", "-out",
             "cipher"},
            scratch);
    std::string sealed;
    for (std::size_t i = 0; i < iv.size(); i += 2) {
        // Two digits make one byte: "ab" becomes 171, stored as the byte 0xAB.
        sealed += static_cast<char>(std::stoi(iv.substr(i, 2), nullptr, 16));
    }
    // CFB adds no padding: 3 plain bytes give 3 here, 19 with the IV, 28 base64 characters and 34
    // with the prefix.
    sealed += readFile(scratch / "cipher");
    writeFile(scratch / "sealed", sealed);
    return "ZELTVC" + toURLAlphabet(openssl({"base64", "-A", "-in", "sealed"}, scratch));
}

std::string unsealWithOpenSSL(std::string_view sealedFile, std::string_view keyHex,
                              const fs::path& scratch) {
    if (!sealedFile.starts_with("ZELTVC")) {
        throw std::runtime_error("not a sealed file");
    }
    // 6 is the length of the prefix checked above.
    writeFile(scratch / "base64", toStandardAlphabet(std::string(sealedFile.substr(6))));
    openssl({"base64", "-d", "-A", "-in", "base64", "-out", "sealed"}, scratch);
    std::string sealed = readFile(scratch / "sealed");
    // Throws std::out_of_range when fewer than 16 bytes were decoded; exactly 16 mean an empty
    // text.
    writeFile(scratch / "cipher", sealed.substr(16));
    openssl({"enc", "-d", "-aes-256-cfb", "-K", std::string(keyHex), "-iv",
             hex(sealed.substr(0, 16)), "-in", "cipher", "-out", "plain"},
            scratch);
    return readFile(scratch / "plain");
}

}  // namespace tolvane::test
