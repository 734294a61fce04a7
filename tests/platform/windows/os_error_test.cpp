/*
 * Checks the text made from Windows error codes and the conversion between UTF-8 and wide strings.
 * Error texts are matched mostly by their ending, since the system's wording depends on its
 * language.
 */
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include "platform/windows/wide.hpp"

namespace kelv::platform {
namespace {

// The system's own message without its line break, then the code.
TEST(OsErrorText, SystemMessageThenTheCode) {
    const std::string refused = os_error_text(10061);
    EXPECT_TRUE(refused.ends_with(". (os error 10061)")) << refused;
    EXPECT_EQ(refused.find('\n'), std::string::npos);
    EXPECT_EQ(refused.find('\r'), std::string::npos);
    EXPECT_GT(refused.size(), std::string(". (os error 10061)").size());
    EXPECT_TRUE(os_error_text(5).ends_with(" (os error 5)"));
}

TEST(OsErrorText, UnknownCodeStillNamesIt) {
    // The code is printed in decimal: 0x1234567 is 19088743.
    EXPECT_TRUE(os_error_text(0x1234567).ends_with(" (os error 19088743)"));
}

TEST(WideText, RoundTripsEveryPlane) {
    // The last sample begins with a four-byte UTF-8 character, which needs a surrogate pair in
    // UTF-16.
    for (const std::string text : {"", "Kelv", "Пользователь 1", "リモコン", "\xF0\x9F\x93\xBA tv"}) {
        EXPECT_EQ(to_utf8(to_wide(text)), text);
    }
    EXPECT_EQ(to_wide("Пользователь"), L"Пользователь");
}

}  // namespace
}  // namespace kelv::platform
