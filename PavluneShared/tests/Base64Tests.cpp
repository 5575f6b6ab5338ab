#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Base64.h"

using namespace pavlune;
using Base64::Alphabet;
using Base64::Padding;

namespace {

struct EncodingCase {
    std::string bytes;
    const char* padded;
    const char* unpadded;
};

// RFC 4648 section 10, and bytes whose values 62 and 63 tell the alphabets apart.
const EncodingCase vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF", "+/8=", "+/8"},
    {"\xFB\xEF\xBE", "++++", "++++"},
    {"\xFF\xFF\xFF\xFF", "/////w==", "/////w"},
    {std::string("\0\0", 2), "AAA=", "AAA"},
};

std::string urlForm(std::string text) {
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

TEST(Base64, EncodesAndDecodesTheVectorsInBothAlphabets) {
    for (const auto& c : vectors) {
        EXPECT_EQ(Base64::encode(c.bytes), c.padded);
        EXPECT_EQ(Base64::encode(c.bytes, Alphabet::standard, Padding::unpadded), c.unpadded);
        EXPECT_EQ(Base64::encode(c.bytes, Alphabet::url), urlForm(c.padded));
        EXPECT_EQ(Base64::encode(c.bytes, Alphabet::url, Padding::unpadded), urlForm(c.unpadded));
        EXPECT_EQ(Base64::decode(c.padded), c.bytes) << c.padded;
        EXPECT_EQ(Base64::decode(urlForm(c.padded), Alphabet::url), c.bytes) << c.padded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAndEveryTailLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (const Alphabet alphabet : {Alphabet::standard, Alphabet::url}) {
        for (std::size_t n = 0; n <= 7; ++n) {
            const std::string bytes = all.substr(250 - n, n);
            EXPECT_EQ(Base64::decode(Base64::encode(bytes, alphabet), alphabet), bytes);
        }
        EXPECT_EQ(Base64::decode(Base64::encode(all, alphabet), alphabet), all);
    }
}

TEST(Base64, DecodingRefusesAllButCanonicalPaddedText) {
    struct RefusedCase {
        const char* text;
        Alphabet alphabet;
    };
    const RefusedCase refused[] = {
        {"Zm8", Alphabet::standard},       // padding missing
        {"Zg", Alphabet::url},             // padding missing in base64url too
        {"Zm8==", Alphabet::standard},     // one "=" too many
        {"Z===", Alphabet::standard},      // three "="
        {"====", Alphabet::standard},      // nothing but padding
        {"Zm=8", Alphabet::standard},      // padding before the end
        {"Z=8=", Alphabet::standard},
        {"Zg=A", Alphabet::standard},
        {"Zm9=Zm9v", Alphabet::standard},  // padding before the last group
        {"Zm9v\n", Alphabet::standard},    // white space is not skipped
        {"Zm 9v", Alphabet::standard},
        {"Zm9v Zm9v", Alphabet::standard},
        {"Zm-v", Alphabet::standard},      // a base64url character in standard text
        {"Zm_v", Alphabet::standard},
        {"+/8=", Alphabet::url},           // a standard character in base64url text
        {"Zm*v", Alphabet::standard},      // outside both alphabets
        {"Zm9\xC3\xA9", Alphabet::standard},
        {"Zm9=", Alphabet::standard},      // bits set after the last byte
        {"Zh==", Alphabet::standard},
        {"Zh==", Alphabet::url},
        {"AB==", Alphabet::standard},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Base64::decode(c.text, c.alphabet), std::nullopt) << c.text;
    }
}

}  // namespace
