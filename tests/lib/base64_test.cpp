/*
 * Checks the Base64 decoder and encoder, first on fixed pairs and then on random data. The table
 * of known texts is run in both directions, and a second list holds near misses that must be
 * refused outright and not repaired. The last test brings in a separate encoder from the test
 * support code, so a mistake shared by the library's own two functions can't cancel itself out.
 */
#include "lib/base64.hpp"

#include <random>

#include <gtest/gtest.h>
#include "support/base64_encode.hpp"

namespace kelv::base64_test {
namespace {

// The size is passed on, so zero bytes inside the data survive the comparison.
std::string as_text(const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An encoder written from RFC 4648, independent of the decoder under test.

TEST(Base64, DecodesCanonicalText) {
    struct Case {
        std::string_view text;
        std::string_view bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"AAAA", std::string_view("\0\0\0", 3)},
        {"0J/RgNC40LI=", "Прив"},
    };
    for (const auto& c : cases) {
        const auto decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(as_text(*decoded), c.bytes) << c.text;
        EXPECT_EQ(base64_encode(c.bytes), c.text);
    }
}

TEST(Base64, RefusesEverythingElse) {
    // Spare bits: QQ== and QR== would both give the byte 0x41, as R is 010001 and its low four
    // bits are dropped. Refusing the second leaves each value a single spelling.
    const std::string_view refused[] = {
             "QQ", "QQ=", "QQ===", "Q===", "====", "=", "==", "A", "AB", "ABC", "QR==", "QUJ=" /* spare bits */,
             "QUK=", "QQ==QQ==", "QQ=A", "Q=QA", "QUJD\nQUJD", "QUJD QUJD", " QUJD", "QUJD\n", "QUJD\t",
             "-_-_", "QUJ_", "QUJ-", "QUJD.", "Q\xC3\xA9==", std::string_view("QU\0D", 4), "QUJDRA=", "QUJDRA",
    };
    for (const std::string_view text : refused) {
        EXPECT_FALSE(base64_decode(text).has_value()) << testing::PrintToString(text);
    }
}

TEST(Base64, RoundTripsRandomData) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::size_t size = 0; size < 300; ++size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const auto decoded = base64_decode(test::base64_encode(bytes));
        ASSERT_TRUE(decoded.has_value()) << size;
        EXPECT_EQ(as_text(*decoded), bytes);
        EXPECT_EQ(base64_encode(bytes), test::base64_encode(bytes)) << size;
    }
}

}  // namespace
}  // namespace kelv::base64_test
