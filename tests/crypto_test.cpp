// The cryptographic primitives against answers made by other tools: the same table passes in the
// OpenSSL build and in the CNG build, so both seal the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sealing/crypto.h"

namespace {

using namespace tolvane::crypto;

// Made with, for each length N (text byte i is (7i + 1) mod 256):
//   sha256sum text
//   openssl enc -aes-256-cfb -K 000102…1f -iv f0f1…ff -in text | xxd -p
struct KnownAnswer {
    // CFB needs no padding, so this is the byte count of the ciphertext as well: 17 bytes of text
    // give 17 sealed bytes, written as 34 hex digits.
    std::size_t length;
    std::string_view sha256;
    std::string_view ciphertext;
};
// The lengths lie around the 16-byte AES block (15, 16, 17, then 31, 32), so a partial last block
// is covered as well as a full one, and 0 covers empty input. Key, IV and the start of the text
// are the same in every row, so each ciphertext begins with the shorter one above it; a new row
// that breaks this was made with other input.
constexpr KnownAnswer knownAnswers[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ""},
    {1, "4bf5122f344554c53bde2ebb8cd2b7e3d1600ad631c385a5d7cce23c7785459a", "93"},
    {15, "ff2d70d52fdf789804aca62f3e11ee56e15f2f4e8d0b4a155b4ae8616c431868",
     "9308c29b3eb2abf96329a11a156e00"},
    {16, "3456812eddd9d434d710db2158d4a600997d37835a2b4a80d0b84b029eda1003",
     "9308c29b3eb2abf96329a11a156e007e"},
    {17, "a28afa672e7d13780abb411f3e530fa9b6150a269067b10a9970c31cfe08acc1",
     "9308c29b3eb2abf96329a11a156e007eb6"},
    {31, "f47d790dd576502108aa0536f0ff49ef0ad7d6fdb69c7894f9f3cdd58736523a",
     "9308c29b3eb2abf96329a11a156e007eb67119a5dec319b7ae6b21149f1a2a"},
    {32, "8c731c199b130cb096cae9129de0680c61e60606ed5c3ba72ebac58ad6af6df3",
     "9308c29b3eb2abf96329a11a156e007eb67119a5dec319b7ae6b21149f1a2aff"},
    {100, "4303a0db0805657f94896cbe70712284dd3d74b1324a92b677b792b63b5d7538",
     "9308c29b3eb2abf96329a11a156e007eb67119a5dec319b7ae6b21149f1a2aff94cbec6396213f3f2c92cce0"
     "cd73ad8c33632cea86e4458235238af4f2edf556fe0d22797aa508fceb10ea44b3f1ed8c5c487c5579116de7"
     "db883f03aed4cf5a870725e1"},
    {1000, "095ecb62e30793ab4b954cd6a0586d0cc91f7ea5b1332694d8da780e98676d78",
     "9308c29b3eb2abf96329a11a156e007eb67119a5dec319b7ae6b21149f1a2aff94cbec6396213f3f2c92cce0"
     "cd73ad8c33632cea86e4458235238af4f2edf556fe0d22797aa508fceb10ea44b3f1ed8c5c487c5579116de7"
     "db883f03aed4cf5a870725e11a070ce7870ea532145f28141fdec4716bf5c0db3624a2eeea8ca0b744b7e7b3"
     "6da8304f2c35972593f9b0f9df3fc08ba03ddaa24e0378e902c0fc0b0ce7becd0d7bdd6298867755c5fd2c86"
     "a35e9fa792ba1a9ac192f57bef981a43f2c316cbaa41dad4e497ec881586b6cbb2ffe0fb92f9768570be2a06"
     "79c7f17f933820128540accf2a84183ac7e8c43e9e7fbc16cceaadb4b90af72f09a1fc792d28e4af93aad9a5"
     "e075c079f47574067d69bee2ff6d50394deed9cb42386fd25fb2b27cc1450e9e3e71b14cffb73ea441f85912"
     "5bd155d6dc538a8ed9154144dd3073e16b96c8dcc9ce58f6a523ed8f9789784a5b05993ead861175e88d0a74"
     "650de511f4ae03171a482eacb05f5604cf5f5ba7a5dde85942d78796fdf823553f083016fe4f600771e706b7"
     "ddb06ae7d2f73df86a5e636b3a2ea0220c21af9f8ef3d84bb23658c420a3383f164d80a33d91e53d882e13e9"
     "8d4fdb3741e64f08c3d944b1a95e856a42d2ca9bf0b8ca9658cfc8aba22e76952dbab33a9a083addb2c337ec"
     "ec13110d612cdf3f2fa894b47ba49f5abfd4df2d2cfe2e7486361c5ff624df2d7a8bf1417f78ea2351aa05b6"
     "37e540483fdb9f27c78135dc27dccf34c299ef9d697faecabf26fa7c8cb8f53141498e07b71d1ed92fb890a5"
     "e5b9816270db80aa9809960fe323028b45d43724613e360e4e0166f5ce2e2383ca29cf63f6113445a4291fb3"
     "48793c86b25eb1dfda191be521873e8cc1425166e69484fd63b90caee2acaef1ab278f6548b4967d5300d7be"
     "02b49e680dbd75dce82fd9aa8104b2acccaac7a068c1b91a0009dc3cd0c3ce03e73b55aa4dcc1caa535f9498"
     "c63d43dde07bce5573064344f5270fb2492c11ad4bd171b1a5aedbb9169cb92d59f5e5b4d64c1a3c79f1a00f"
     "7612dd63db53d16a11fb1e83887e7a78d5e923efee0c77abc21e073c4bc20e22ce99ec9f1e22b8216d604652"
     "5450e19411d759e496ae1c6a85cc4d3b3fa460a4465f162311ccd32f98c0e7705076b8d2afa754a68c8b4c13"
     "88b816e86feded3120ce788bf609bd014f4d2053662d98a6bc3c7a860f5631ad3235a9751fe62f7de61a6233"
     "34f23152ef3de42e128dcc5565a8906b9a67275e78c326d40468ee159d7d92949aa9f1773878f289761fe742"
     "40ecbb8e21879e539d22869b0c736b15ed84a0b861218c3b17abca93996c4f054c3d87e0a88be45418a0b384"
     "1356ab49586624fb45424c2f906dbcf28f0e9d0cad77f6be314c93cb7af71530"},
};

std::vector<unsigned char> knownText(std::size_t length) {
    std::vector<unsigned char> text(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The cast does the reduction modulo 256: i = 36 gives 253, and i = 37 gives 260, which is
        // stored as 4. As 7 is odd, the text repeats only after 256 bytes, so a mixed-up block
        // would show.
        text[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    return text;
}

// Must stay equal to the -K value of the command above the table, or no ciphertext row matches.
AesKey knownKey() {
    AesKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(i);
    }
    return key;
}

AesIV knownIV() {
    AesIV iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) {
        // Counts up to 0xf0 + 15 = 0xff, the last value that fits a byte, so the sum does not wrap
        // for a 16-byte IV.
        iv[i] = static_cast<unsigned char>(0xf0 + i);
    }
    return iv;
}

// The digits are lower case because the result is compared with the table as text.
std::string hexOf(std::span<const unsigned char> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        // High half first: 0x93 gives 9 from the shift and 3 from the mask.
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The inverse of hexOf. An odd digit at the end is dropped, which the size check in the
// known-answer test would then report.
std::vector<unsigned char> bytesOfHex(std::string_view hex) {
    std::vector<unsigned char> bytes;
    // Writing the bound as i + 1 < size avoids size - 1, which would wrap round to a huge number
    // for the empty string of the length 0 row.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

TEST(Crypto, KnownAnswersBothDirections) {
    for (const KnownAnswer& row : knownAnswers) {
        SCOPED_TRACE("length " + std::to_string(row.length));
        std::vector<unsigned char> text = knownText(row.length);
        std::vector<unsigned char> expected = bytesOfHex(row.ciphertext);
        // Guards the table itself: a row with lost or extra digits stops the test here, before its
        // bytes are used as input for decryption.
        ASSERT_EQ(expected.size(), row.length);

        EXPECT_EQ(hexOf(sha256(text).value()), row.sha256);

        // The output gets its full size beforehand, since input and output have to be equally
        // long.
        std::vector<unsigned char> sealed(row.length);
        ASSERT_TRUE(aes256Cfb128(Direction::Encrypt, knownKey(), knownIV(), text, sealed));
        EXPECT_EQ(hexOf(sealed), row.ciphertext);

        std::vector<unsigned char> opened(row.length);
        // Decryption starts from the table's bytes and not from the ones just sealed, so a mistake
        // made alike in both directions cannot cancel itself out.
        ASSERT_TRUE(aes256Cfb128(Direction::Decrypt, knownKey(), knownIV(), expected, opened));
        EXPECT_EQ(opened, text);

        // In place, as a caller with one buffer would.
        std::vector<unsigned char> buffer = text;
        ASSERT_TRUE(aes256Cfb128(Direction::Encrypt, knownKey(), knownIV(), buffer, buffer));
        EXPECT_EQ(buffer, expected);
        // The buffer still holds the ciphertext of the call before. CFB needs each ciphertext
        // block again to decrypt the next one, so an implementation that overwrites it too early
        // fails here from the second block on, that is, from the 17-byte row.
        ASSERT_TRUE(aes256Cfb128(Direction::Decrypt, knownKey(), knownIV(), buffer, buffer));
        EXPECT_EQ(buffer, text);
    }
}

TEST(Crypto, MismatchedBuffersAreRefused) {
    // The output is one byte shorter than the input, the smallest mismatch there is.
    std::vector<unsigned char> in(17), out(16);
    EXPECT_FALSE(aes256Cfb128(Direction::Encrypt, knownKey(), knownIV(), in, out));
}

TEST(Crypto, SecureRandomFillsAndDiffers) {
    // Two 32-byte draws that agree, or one that stays all zero, would mean no randomness at all.
    std::vector<unsigned char> first(32), second(32);
    // A failed draw ends the test here; otherwise the comparisons below would look at buffers that
    // were not filled.
    ASSERT_TRUE(secureRandom(first));
    ASSERT_TRUE(secureRandom(second));
    // With real randomness two draws of 256 bits agree with a chance of 1 in 2^256, so this does
    // not fail by accident.
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<unsigned char>(32));
}

}  // namespace
