/*
 * Pins down the JSON object that a TvError becomes: its key order, the word for each code and the
 * length limit on the detail. The expected values are literal, so a change in the output shows up
 * here.
 */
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
    EXPECT_EQ(json_text(tv_error_object({TvErrorCode::connect, "телевизор закрыл связь"})),
              "{\"detail\":\"телевизор закрыл связь\",\"err\":\"connect\",\"ok\":false}");
}

// What the page reads in "err", for every code.
TEST(TvErrorObject, EachCodeHasItsWord) {
    // The words are not simply the enumerator names: bad_mac is written with a space.
    const std::pair<TvErrorCode, std::string_view> codes[] = {
        {TvErrorCode::timeout, "timeout"},     {TvErrorCode::connect, "connect"},
        {TvErrorCode::denied, "denied"},       {TvErrorCode::unauthorized, "unauthorized"},
        {TvErrorCode::registration, "registration"}, {TvErrorCode::error, "error"},
        {TvErrorCode::bad_mac, "bad mac"},
    };
    for (const auto& [code, word] : codes) EXPECT_EQ(tv_error_object({code, ""})["err"], word);
}

TEST(TvErrorObject, CutsTheDetailAt200ScalarValues) {
    const auto cut = tv_error_object({TvErrorCode::error, repeat("ж", 250)});
    EXPECT_EQ(cut["detail"].get<std::string>(), repeat("ж", 200));
    // The letter takes two bytes in UTF-8, so 200 of them make 400 bytes: the limit counts
    // characters, not bytes.
    EXPECT_EQ(cut["detail"].get<std::string>().size(), 400u);

    for (const std::size_t n : {0u, 1u, 199u, 200u}) {
        EXPECT_EQ(tv_error_object({TvErrorCode::error, repeat("ж", n)})["detail"], repeat("ж", n));
    }
    // A four-byte character at the boundary stays whole or goes whole.
    const std::string mixed = repeat("a", 199) + "\xF0\x9F\x98\x80" + "b";
    // The four-byte character is the 200th and stays, giving 203 bytes; "b" is the 201st and goes.
    EXPECT_EQ(tv_error_object({TvErrorCode::error, mixed})["detail"], repeat("a", 199) + "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kelv::tv_error_test
