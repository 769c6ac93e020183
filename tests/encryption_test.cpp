// The sealing cipher, checked against the openssl tool, and the base64 reader's exact errors.
#include "sealing/encryption.h"

#include <gtest/gtest.h>

#include "buildsettings.h"
#include "scratch.h"
#include "sealing.h"

using namespace tolvane;
using tolvane::test::ScratchFolder;

// Pins the base64 reader and writer, the sealing and unsealing of text, and the derivation of the
// file key. The base64 cases need no key, while the cases on the Sealing fixture depend on a test
// processor ID set before the first of them. Sealed text is base64 over an IV followed by the
// ciphertext, so base64 errors and length errors both surface through decrypt. The exchange with
// openssl runs both ways, so that a mistake shared by encrypt and decrypt cannot cancel itself
// out.
TEST(Base64, DecodesPaddedURLSafeTextAndSkipsLineBreaks) {
    struct Case {
        std::string_view text;
        std::string_view bytes;
    };
    // "-_8=" covers both URL-safe characters: 62, 63 and 60 give the bits 111110 111111 111100,
    // whose first sixteen are FB FF. A line break is skipped even between two padding signs.
    const Case cases[] = {
        {"", ""},        {"QQ==", "A"},        {"QUI=", "AB"},
        {"QUJD", "ABC"}, {"-_8=", "\xfb\xff"}, {"QU\nJD\r\n", "ABC"},
        {"QQ=\n=", "A"}, {"\r\n", ""},
    };
    for (const Case& c : cases) {
        auto decoded = decodeBase64URL(c.text);
        ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
}

TEST(Base64, NamesTheOffendingPosition) {
    struct Case {
        std::string_view text;
        int position;
    };
    // Positions count skipped line breaks too: in "QUI=\nx" the x is at 5. An incomplete group is
    // reported at its start, so "QUJDQQ" gives 4, while "QQ=" gives 3, the end of the text. The
    // NUL case needs its explicit length, or the view would end after "QU".
    const Case cases[] = {
        {"QUJD+A==", 4},                // standard alphabet, not URL-safe
        {"QUJD/A==", 4}, {"QU JD", 2},  // blank
        {"Q", 0},                       // a group of one
        {"QUJ", 0},                     // missing padding
        {"QUJDQQ", 4},   {"QQ=", 3},    // one "=" where two are needed
        {"QQ=A", 2},     {"=QQQ", 0},
        {"Q===", 1},     {"QQ==QUJD", 4},  // data after the padding
        {"QUI=\nx", 5},  {std::string_view("QU\0D", 4), 2},
        {"QUJD\xff", 4},
    };
    for (const Case& c : cases) {
        auto decoded = decodeBase64URL(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().message,
                  "illegal base64 data at input byte " + std::to_string(c.position))
            << c.text;
    }
}

TEST(Base64, EncodesEveryByteValueAndReadsItBack) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    // The lengths leave every remainder by three, hence no, one or two padding signs; 256 leaves
    // one byte over and so needs two.
    for (std::size_t length : {0, 1, 2, 3, 4, 255, 256}) {
        std::string bytes = all.substr(0, length);
        std::string text = encodeBase64URL(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
        EXPECT_EQ(decodeBase64URL(text).value(), bytes);
    }
}

class Sealing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tolvane::test::useTestProcessorKey(); }
};

TEST_F(Sealing, FreshIVEachTimeAndRoundTrips) {
    const std::string text = "domain=example.com\nuser=1001\npassword=s3cr=t\n";
    auto first = encrypt(text);
    auto second = encrypt(text);
    ASSERT_TRUE(first && second);
    // The same text under the same key may differ only through the IV.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(decrypt(*first).value(), text);
    EXPECT_EQ(decrypt(*second).value(), text);
    EXPECT_EQ(decrypt(encrypt("").value()).value(), "");
}

TEST_F(Sealing, InteroperatesWithTheOpenSSLTool) {
    ScratchFolder scratch;
    std::string key = tolvane::test::fileKeyHex(tolvane::test::testProcessorID);
    const std::string text = "domain=tölvane.example\nuser=1001\npassword=pw\n";

    std::string ours = "ZELTVC" + encrypt(text).value();
    EXPECT_EQ(tolvane::test::unsealWithOpenSSL(ours, key, scratch.path()), text);

    std::string theirs = tolvane::test::sealWithOpenSSL(text, key, scratch.path());
    // encrypt leaves out the six-character "ZELTVC" mark and decrypt does not expect it, so it is
    // added above and cut off here.
    EXPECT_EQ(decrypt(std::string_view(theirs).substr(6)).value(), text);
}

TEST_F(Sealing, ShortOrIllegalInputFails) {
    EXPECT_EQ(decrypt("").error().message, "ciphertext too short");
    EXPECT_EQ(decrypt(encodeBase64URL("fifteen bytes..")).error().message, "ciphertext too short");
    // Decoding comes before the length check: eight characters could never yield sixteen bytes,
    // yet the base64 error is the one returned.
    EXPECT_EQ(decrypt("AAAA*AAA").error().message, "illegal base64 data at input byte 4");
    // Sixteen bytes are just the IV: an empty text.
    EXPECT_EQ(decrypt(encodeBase64URL(std::string(16, 'x'))).value(), "");
}

TEST(FileKey, IsSHA256OfBaseKeyAndProcessorID) {
    ScratchFolder scratch;
    for (std::string_view id : {std::string_view(""), tolvane::test::testProcessorID}) {
        FileKey key = deriveFileKey(configBaseKey, id).value();
        std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
        EXPECT_EQ(tolvane::test::hex(bytes), tolvane::test::fileKeyHex(id));
    }
}
