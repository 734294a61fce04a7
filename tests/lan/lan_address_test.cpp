/*
 * Checks which host strings lan_ipv4 takes as private IPv4 addresses, and the exact message for
 * those it refuses. A table drives the main test, which tries each host for both device kinds,
 * since the kind changes the wording but not the verdict. A second test sweeps the second octet of
 * the 172 range.
 */
#include "lan/lan_address.hpp"

#include <gtest/gtest.h>

namespace kelv::lan_address_test {
namespace {

// `invalid` is text that is not a plain dotted address; `not_local` is a well-formed address
// outside the private ranges. Each has its own message.
enum class Outcome { accepted, invalid, not_local };

struct Case {
    std::string_view host;
    Outcome outcome;
    // Left empty for refused hosts, where it is not read.
    std::string_view canonical = {};
};

const Case kCases[] = {
    {"192.168.1.5", Outcome::accepted, "192.168.1.5"},
    {" 192.168.1.5\n", Outcome::accepted, "192.168.1.5"},
    {"\xC2\xA0\xE3\x80\x80" "10.1.2.3\t", Outcome::accepted, "10.1.2.3"},
    {"10.0.0.0", Outcome::accepted, "10.0.0.0"},
    {"10.255.255.255", Outcome::accepted, "10.255.255.255"},
    {"172.16.0.1", Outcome::accepted, "172.16.0.1"},
    {"172.31.255.254", Outcome::accepted, "172.31.255.254"},
    {"192.168.0.1", Outcome::accepted, "192.168.0.1"},
    {"192.168.255.255", Outcome::accepted, "192.168.255.255"},
    {"192.168.1.0", Outcome::accepted, "192.168.1.0"},

    {"172.15.0.1", Outcome::not_local},
    {"172.32.0.1", Outcome::not_local},
    {"192.169.0.1", Outcome::not_local},
    {"191.168.0.1", Outcome::not_local},
    {"11.0.0.1", Outcome::not_local},
    {"9.255.255.255", Outcome::not_local},
    {"127.0.0.1", Outcome::not_local},
    {"169.254.10.20", Outcome::not_local},
    {"100.64.0.1", Outcome::not_local},
    {"0.0.0.0", Outcome::not_local},
    {"8.8.8.8", Outcome::not_local},
    {"255.255.255.255", Outcome::not_local},

    {"", Outcome::invalid},
    {" \n\t", Outcome::invalid},
    {"192.168.1.5:3000", Outcome::invalid},
    {"192.168.1", Outcome::invalid},
    {"192.168.1.5.6", Outcome::invalid},
    {"192.168.1.5.", Outcome::invalid},
    {".192.168.1.5", Outcome::invalid},
    {"192.168..5", Outcome::invalid},
    {"192.168.1.256", Outcome::invalid},
    {"192.168.1.500", Outcome::invalid},
    {"192.168.1.05", Outcome::invalid},
    {"192.168.01.5", Outcome::invalid},
    {"010.0.0.1", Outcome::invalid},
    {"192.168.00.5", Outcome::invalid},
    {"192.168. 1.5", Outcome::invalid},
    {"192.168.1.5 x", Outcome::invalid},
    {"+10.0.0.1", Outcome::invalid},
    {"0x0a.0.0.1", Outcome::invalid},
    {"1000.0.0.1", Outcome::invalid},
    {"192.168.1.1234", Outcome::invalid},
    {"tv.local", Outcome::invalid},
    {"fe80::1", Outcome::invalid},
    {"::ffff:192.168.1.5", Outcome::invalid},
    {"192.168.001.005", Outcome::invalid},  // 15 bytes, but leading zeros
    {"\xEF\xBC\x91" "92.168.1.5", Outcome::invalid},  // a full-width digit
    {std::string_view("192.168.1.5\0", 12), Outcome::invalid},
};

TEST(LanIpv4, AcceptsPlainPrivateAddressesOnly) {
    for (const auto& c : kCases) {
        for (const DeviceKind kind : {DeviceKind::television, DeviceKind::printer}) {
            const bool tv = kind == DeviceKind::television;
            const auto result = lan_ipv4(c.host, kind);
            // PrintToString quotes and escapes the host, so control characters show in a failure
            // message.
            SCOPED_TRACE(testing::PrintToString(c.host) + (tv ? " television" : " printer"));
            switch (c.outcome) {
                case Outcome::accepted:
                    // ASSERT rather than EXPECT, because the next line dereferences the result. A
                    // failure here also ends the test, leaving the later cases untried.
                    ASSERT_TRUE(result.has_value()) << result.error();
                    EXPECT_EQ(result->text(), c.canonical);
                    break;
                case Outcome::invalid:
                    ASSERT_FALSE(result.has_value());
                    EXPECT_EQ(result.error(), tv ? "некорректный адрес телевизора" : "некорректный адрес принтера");
                    break;
                case Outcome::not_local:
                    ASSERT_FALSE(result.has_value());
                    EXPECT_EQ(result.error(), tv ? "адрес телевизора должен быть из локальной сети"
                                                 : "адрес принтера должен быть из локальной сети");
                    break;
            }
        }
    }
}

TEST(LanIpv4, EveryPrivateBoundaryOfTheSecondOctet) {
    for (unsigned b = 0; b < 256; ++b) {
        const std::string host = "172." + std::to_string(b) + ".0.1";
        EXPECT_EQ(lan_ipv4(host, DeviceKind::printer).has_value(), b >= 16 && b <= 31) << host;
    }
}

}  // namespace
}  // namespace kelv::lan_address_test
