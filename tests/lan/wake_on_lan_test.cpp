#include "lan/wake_on_lan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace kelv::wake_on_lan_test {
namespace {

using nlohmann::json;

TEST(WakeOnLan, MacTextPacketAndDestinations) {
    const MacAddress mac{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    for (const std::string_view text : {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff", "AA:BB-CC:DD-EE:FF", "AA::BB:CC:DD:EE:FF",
                                        ":AA:BB:CC:DD:EE:FF:", "AA:BB:CC:DD:EE:FF:xyz", "AA:BB:C:CC:DD:EE:FF"}) {
        const auto parsed = wol_mac(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, mac) << text;
    }
    for (const std::string_view text : {"AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF:00", "AA:BB:CC:DD:EE:GG", "AA:BB:CC:DD:EE", "",
                                        "AA BB CC DD EE FF", "+A:BB:CC:DD:EE:FF"}) {
        EXPECT_FALSE(wol_mac(text).has_value()) << text;
    }

    const auto packet = wol_packet(mac);
    EXPECT_EQ(packet.size(), 102u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF);
    for (std::size_t i = 6; i < 102; ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;

    std::vector<std::string> destinations;
    for (const auto& d : wol_destinations(Ipv4{{192, 168, 1, 20}}))
        destinations.push_back(d.address.text() + ":" + std::to_string(d.port));
    EXPECT_EQ(destinations, (std::vector<std::string>{"255.255.255.255:9", "255.255.255.255:7", "192.168.1.255:9",
                                                      "192.168.1.255:7"}));
}

// Wake-on-LAN leaves through a veth pair into a namespace of its own, where a
// listener takes every datagram: never the machine's real network.
class WakeOnLanNetwork : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        const std::string suffix = std::to_string(::getpid() % 100000);
        link_ = "kw" + suffix;
        test::must_run("ip link add " + link_ + " type veth peer name " + link_ + "p");
        test::must_run("ip addr add 192.168.77.10/24 dev " + link_ + " noprefixroute");
        test::must_run("ip link set " + link_ + " up");
        test::must_run("ip route add 192.168.77.0/24 dev " + link_);
        test::must_run("ip route add 255.255.255.255/32 dev " + link_);
        // unshare runs the shell in the new namespace under its own pid; the
        // shell says so, receives its end of the pair, then starts listening.
        listener_ = std::make_unique<test::Background>(
            std::vector<std::string>{"/usr/bin/unshare", "--net", "/bin/sh", "-c",
                                     "echo inside; read go; ip link set lo up; ip link set " + link_ + "p up; "
                                     "ip addr add 192.168.77.40/24 dev " + link_ + "p; exec /usr/bin/python3 " +
                                         test::peer_script("wol_listener.py")},
            test::Background::Input::pipe);
        ASSERT_EQ(listener_->read_line(), "inside");
        test::must_run("ip link set " + link_ + "p netns " + std::to_string(listener_->pid()));
        listener_->write_line("go");
        ASSERT_EQ(listener_->read_line(), "ready");
    }
    void TearDown() override {
        listener_.reset();
        LanNetworkTest::TearDown();
    }
    // Both brands' power-on: Samsung's "wol" action and lg_wake.
    CliResult wake(std::string_view mac, bool lg = false) {
        if (lg) return kelv_cli({"lg_wake", json{{"host", "192.168.77.40"}, {"mac", mac}}.dump()});
        return kelv_cli({"sam_cmd", json{{"host", "192.168.77.40"}, {"key", ""}, {"cmd", json{{"wol", mac}}.dump()}}.dump()});
    }
    std::string link_;
    std::unique_ptr<test::Background> listener_;
};

TEST_F(WakeOnLanNetwork, FourBroadcastsInOrderAndSuccessWhenAnyGotThrough) {
    std::string packet(12, 'f');
    for (int i = 0; i < 16; ++i) packet += "0011223344ff";
    using Destinations = std::vector<std::pair<std::string, int>>;
    // What the listener took, in the order the kernel received it: its two
    // ports are read one after the other, so its lines alone may interleave.
    // wine hands each send to its server, which may put them on the wire in
    // another order: under wine the order is not ours to check, only what
    // went out.
    const auto received = [&](std::size_t count) {
        std::vector<json> datagrams;
        for (std::size_t i = 0; i < count; ++i) datagrams.push_back(json::parse(listener_->read_line()));
        std::ranges::stable_sort(datagrams, {}, [](const json& datagram) { return datagram["stamp"].get<std::int64_t>(); });
        Destinations destinations;
        for (const json& datagram : datagrams) {
            EXPECT_EQ(datagram["data"], packet);
            destinations.emplace_back(datagram["to"], datagram["port"]);
        }
        return destinations;
    };
    const auto in_order = [](Destinations destinations) {
        if (test::cli_under_wine()) std::ranges::sort(destinations);
        return destinations;
    };
    for (const bool lg : {false, true}) {
        SCOPED_TRACE(lg ? "lg_wake" : "sam_cmd wol");
        EXPECT_EQ(wake("00-11-22-33-44-FF", lg).process.out, R"({"data":{},"ok":true})"
                                                             "\n");
        EXPECT_EQ(in_order(received(4)),
                  in_order({{"255.255.255.255", 9}, {"255.255.255.255", 7}, {"192.168.77.255", 9}, {"192.168.77.255", 7}}));
        // An address that is none sends nothing (the next check would see it).
        EXPECT_EQ(wake("00-11-22-33-44", lg).process.out, R"({"detail":"","err":"bad mac","ok":false})"
                                                          "\n");
    }

    // One destination refused by a rule: the other three still go, and the
    // call succeeds.
    test::must_run("iptables -A OUTPUT -d 255.255.255.255 -p udp --dport 9 -j REJECT");
    EXPECT_EQ(wake("00:11:22:33:44:ff").process.out, R"({"data":{},"ok":true})"
                                                     "\n");
    EXPECT_EQ(in_order(received(3)), in_order({{"255.255.255.255", 7}, {"192.168.77.255", 9}, {"192.168.77.255", 7}}));

    // All refused: the system's text of the last failure.
    test::must_run("iptables -A OUTPUT -p udp -j REJECT");
    EXPECT_EQ(wake("00:11:22:33:44:ff").process.out,
              R"j({"detail":")j" + test::not_permitted_text() + R"j(","err":"connect","ok":false})j" "\n");
}

}  // namespace
}  // namespace kelv::wake_on_lan_test
