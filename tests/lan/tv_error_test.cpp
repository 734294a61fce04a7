#include "lan/tv_error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace kelv::tv_error_test {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(TvErrorObject, IsWrittenInByteOrder) {
    EXPECT_EQ(json_text(tv_error_object({"connect", "телевизор закрыл связь"})),
              "{\"detail\":\"телевизор закрыл связь\",\"err\":\"connect\",\"ok\":false}");
}

TEST(TvErrorObject, CutsTheDetailAt200ScalarValues) {
    const auto cut = tv_error_object({"x", repeat("ж", 250)});
    EXPECT_EQ(cut["detail"].get<std::string>(), repeat("ж", 200));
    EXPECT_EQ(cut["detail"].get<std::string>().size(), 400u);

    for (const std::size_t n : {0u, 1u, 199u, 200u}) {
        EXPECT_EQ(tv_error_object({"x", repeat("ж", n)})["detail"], repeat("ж", n));
    }
    // A four-byte character at the boundary stays whole or goes whole.
    const std::string mixed = repeat("a", 199) + "\xF0\x9F\x98\x80" + "b";
    EXPECT_EQ(tv_error_object({"x", mixed})["detail"], repeat("a", 199) + "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kelv::tv_error_test
