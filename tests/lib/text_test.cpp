#include "lib/text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelv::text_test {
namespace {

struct LossyCase {
    std::string_view bytes;
    std::string_view text;
};

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const LossyCase cases[] = {
        {"plain", "plain"},
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},  // "При"
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bad bytes
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated: one subpart
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {std::string_view("\0x", 2), std::string_view("\0x", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(TrimWhiteSpace, RemovesExactlyTheUnicodeWhiteSpaceSet) {
    const char* white[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                           "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                           "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const char* w : white) {
        const std::string text = std::string(w) + "x y" + w + w;
        EXPECT_EQ(trim_white_space(text), "x y") << testing::PrintToString(w);
    }
    // Look-alikes that are not White_Space stay: zero width space, Mongolian
    // vowel separator, byte order mark, and bytes that are not UTF-8.
    const char* kept[] = {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\xEF\xBB\xBF", "\xA0", "\xC2"};
    for (const char* k : kept) {
        const std::string text = std::string(k) + "x" + k;
        EXPECT_EQ(trim_white_space(text), text) << testing::PrintToString(k);
    }
    EXPECT_EQ(trim_white_space(" \n\xE3\x80\x80"), "");
    EXPECT_EQ(trim_white_space(""), "");
}

TEST(Utf8Prefix, CountsScalarValuesAndNeverCutsASequence) {
    const std::string cyrillic = "\xD0\xB0\xD0\xB1\xD0\xB2";  // "абв"
    EXPECT_EQ(utf8_prefix(cyrillic, 2), "\xD0\xB0\xD0\xB1");
    EXPECT_EQ(utf8_prefix(cyrillic, 3), cyrillic);
    EXPECT_EQ(utf8_prefix(cyrillic, 10), cyrillic);
    EXPECT_EQ(utf8_prefix("a\xF0\x9F\x98\x80" "b", 2), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_prefix("abc", 0), "");
}

TEST(JsonText, IsCompactWithMembersInByteOrder) {
    nlohmann::json object;
    object["ok"] = false;
    object["err"] = "timeout";
    object["detail"] = "x";
    object["Z"] = 1;
    object["\xD0\xB0"] = nullptr;
    EXPECT_EQ(json_text(object), "{\"Z\":1,\"detail\":\"x\",\"err\":\"timeout\",\"ok\":false,\"\xD0\xB0\":null}");
    EXPECT_EQ(json_text(nlohmann::json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonText, AnObjectWrittenFromItsMembersIsTheObjectsOwnText) {
    const nlohmann::json value = {{"b", {1, "x\xFF"}}, {"a", nullptr}};
    EXPECT_EQ(json_object_text({}), json_text(nlohmann::json::object()));
    EXPECT_EQ(json_object_text({{"id", "7"}}), json_text({{"id", 7}}));
    EXPECT_EQ(json_object_text({{"id", json_text("q\"")}, {"ok", "true"}, {"value", json_text(value)}}),
              json_text({{"id", "q\""}, {"ok", true}, {"value", value}}));
}

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    std::string text(depth, open);
    if (open == '{') {
        text.clear();
        for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
        text += '1';
    }
    // Appended, not concatenated: g++ 12 at -O3 sees overlapping copies in
    // the chained temporaries (-Wrestrict).
    text.append(depth, close);
    return text;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) text += part;
    return text;
}

TEST(OutsideJson, NestingBeyondTheLimitIsNotJson) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(kJsonMaxDepth), true},
        {nested(kJsonMaxDepth + 1), false},
        {nested(kJsonMaxDepth, '{', '}'), true},
        {nested(kJsonMaxDepth + 1, '{', '}'), false},
        {nested(300000), false},
        {nested(300000, '{', '}'), false},
        {joined({"[", nested(300000).substr(0, 300000)}), false},  // never closed
        // Brackets inside strings, escaped quotes included, are text.
        {joined({"[\"", std::string(1000, '['), "\\\"", std::string(1000, '{'), "\"]"}), true},
        {" 5 ", true},
        {"{\"a\":", false},
        {"", false},
        // The reader would stop at a NUL byte and take what came before.
        {std::string("{\"a\":1}\0 trailing", 15), false},
        {std::string("[\"\0\"]", 5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const auto value = parse_outside_json(c.text);
        EXPECT_EQ(!value.is_discarded(), c.accepted) << c.text.substr(0, 80) << " (" << c.text.size() << " bytes)";
        if (!value.is_discarded()) {
            EXPECT_FALSE(json_text(value).empty());  // writing recurses: bounded
        }
    }
}

// Long plain strings (a print job's Base64) take a quicker road through the
// reader; what comes out is always what the reader itself makes of the text,
// whether the text is kept or used up.
TEST(OutsideJson, LongStringsReadAsTheReaderReadsThem) {
    const std::string a(5000, 'A'), b(6000, 'b'), accented = [] {
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "\xC3\xA9";
        return text;
    }();
    std::vector<std::string> cases = {
        "{\"b64\":\"" + a + "\",\"host\":\"x\"}",
        "[\"" + a + "\" , \"" + b + "\",1]",
        "{\"" + a + "\" : 1}",                               // a member name stays
        "\"" + accented + "\"",
        "[\"" + a + "\xC3\"]",                                // invalid UTF-8: refused
        "[\"" + a + "\\n" + b + "\"]",                        // an escape inside
        "[\"" + a + "\",\"\\u0000\\u0001kelv-cut-0\"]",       // a string like the mark
        "[\"\\u0000\\u0001kelv-cut-0\",\"" + a + "\"]",
        "{\"a\":\"" + a + "\",\"a\":\"" + b + "\"}",          // a repeated member
        "[\"" + a + "\"",                                     // never closed
        "[\"" + a,
        "[\"" + a + "\t\"]",                                  // a control character
        "  {\"x\":[{\"y\":\"" + a + "\"}],\"z\":\"" + b + "\",\"w\":\"" + a + "\"}",  // nested, several
        "[\"" + a + "\\\\\"," + "\"" + b + "\"]",            // an escaped backslash just before the quote
        "[\"" + a + "\\\"" + b + "\"]",                       // an escaped quote inside
        "[\"" + a + "\x7f \x7f~" + b + "\"]",                 // the edges of printable ASCII
        "[\"" + [] {
            std::string escapes;
            for (int i = 0; i < 100000; ++i) escapes += "\\n";
            return escapes;
        }() + "\"]",
    };
    // What is not printable ASCII at each place in a block of eight bytes:
    // control characters, a character of four bytes (which may run into the
    // next block), a sequence cut short.
    for (std::size_t offset = 0; offset < 9; ++offset)
        for (const std::string_view odd : {"\x1f", "\x01", "\xF0\x9F\x98\x80", "\xE2\x82", "\xC3\xA9\xC3\xA9"})
            cases.push_back("[\"" + std::string(a.size() + offset, 'A') + std::string(odd) + b + "\"]");
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40) + "… " + std::to_string(text.size()) + " bytes");
        const auto reader = nlohmann::json::parse(text, nullptr, false);
        // Both roads: the text left as it is, and the text used up (its room
        // handed on to the longest string).
        for (const auto& ours : {parse_outside_json(text), parse_outside_json_consuming(std::string(text))}) {
            EXPECT_EQ(ours.is_discarded(), reader.is_discarded());
            if (!reader.is_discarded()) {
                EXPECT_EQ(ours, reader);
            }
        }
    }
}

}  // namespace
}  // namespace kelv::text_test
