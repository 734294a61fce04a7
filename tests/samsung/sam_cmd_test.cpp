#include "samsung/sam_cmd.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "lan/tv_ws.hpp"
#include "lib/text.hpp"
#include "samsung/sam_channel.hpp"
#include "lan/wake_on_lan.hpp"
#include "support/base64_encode.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace kelv::sam_cmd_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(SamAction, TheFirstMemberInLookupOrderDecides) {
    struct Case {
        std::string_view cmd;
        std::optional<SamActionKind> kind;  // none: refused with error
        std::string_view argument_or_error;
        std::string_view url = "";
    };
    const Case cases[] = {
        {R"({"key":"KEY_HOME","wol":"AA:BB:CC:DD:EE:FF"})", SamActionKind::wol, "AA:BB:CC:DD:EE:FF"},
        {R"({"launch":"a","key":"KEY_1"})", SamActionKind::key, "KEY_1"},
        {R"({"state":null})", SamActionKind::state, ""},
        {R"({"state":false,"app":"x"})", SamActionKind::state, ""},
        {R"({"close":"org.tizen.browser","app":"x"})", SamActionKind::app, "x"},
        {R"({"close":"y"})", SamActionKind::close, "y"},
        {R"({"key":5})", SamActionKind::key, ""},
        {R"({"key":{"name":"KEY_HOME"}})", SamActionKind::key, ""},
        {R"({"launch":"111299001912","url":"https://x/?a=1"})", SamActionKind::launch, "111299001912", "https://x/?a=1"},
        {R"({"launch":"111299001912","url":7})", SamActionKind::launch, "111299001912", ""},
        {R"({"text":"поиск","launch":"111299001912"})", SamActionKind::launch, "111299001912"},  // launch first
        {R"({"text":"поиск","power":1})", SamActionKind::text, "поиск"},
        {R"({"text":7})", SamActionKind::text, ""},
        {R"({"power":"on"})", std::nullopt, "неизвестная команда"},
        {R"([{"key":"KEY_HOME"}])", std::nullopt, "неизвестная команда"},
        {R"("key")", std::nullopt, "неизвестная команда"},
        {"{}", std::nullopt, "неизвестная команда"},
        {R"({"key":"KEY_HOME")", std::nullopt, "некорректные данные команды"},
        {"", std::nullopt, "некорректные данные команды"},
        {"KEY_HOME", std::nullopt, "некорректные данные команды"},
    };
    for (const auto& c : cases) {
        const auto action = sam_action(c.cmd);
        ASSERT_EQ(action.has_value(), c.kind.has_value()) << c.cmd;
        if (!action) {
            EXPECT_EQ(action.error(), c.argument_or_error) << c.cmd;
            continue;
        }
        EXPECT_EQ(action->kind, *c.kind) << c.cmd;
        EXPECT_EQ(action->argument, c.argument_or_error) << c.cmd;
        EXPECT_EQ(action->url, c.url) << c.cmd;
    }
    const std::string deep = R"({"key":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(sam_action(deep).error(), "некорректные данные команды");
}

TEST(SamNames, ApplicationIdsAndKeyNames) {
    for (const auto& [id, good] : std::initializer_list<std::pair<std::string, bool>>{
             {"org.tizen.browser", true}, {"111299001912", true}, {"a-b_c.d", true}, {std::string(100, 'a'), true},
             {std::string(101, 'a'), false}, {"", false}, {"a/b", false}, {"a b", false}, {"приложение", false}}) {
        EXPECT_EQ(sam_is_app_id(id), good) << id;
    }
    for (const auto& [name, good] : std::initializer_list<std::pair<std::string, bool>>{
             {"KEY_HOME", true}, {std::string(64, 'K'), true}, {"KEY_1", true}, {std::string(65, 'K'), false},
             {"", false}, {"KEY HOME", false}, {"KEY-HOME", false}, {"KEY.HOME", false}}) {
        EXPECT_EQ(sam_is_key_name(name), good) << name;
    }
}

TEST(SamMessages, ExactWireText) {
    EXPECT_EQ(json_text(sam_key_message("KEY_VOLUP")),
              R"({"method":"ms.remote.control","params":{"Cmd":"Click","DataOfCmd":"KEY_VOLUP","Option":"false","TypeOfRemote":"SendRemoteKey"}})");
    EXPECT_EQ(json_text(sam_launch_message("111299001912", "")),
              R"({"method":"ms.channel.emit","params":{"data":{"action_type":"NATIVE_LAUNCH","appId":"111299001912","metaTag":""},"event":"ed.apps.launch","to":"host"}})");
}

TEST(SamMessages, TypingIsTheTextInBase64ThenTheEndOfInput) {
    const auto messages = sam_text_messages("Привет, TV");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(json_text(messages[0]),
              R"({"method":"ms.remote.control","params":{"Cmd":"0J/RgNC40LLQtdGCLCBUVg==","DataOfCmd":"base64","TypeOfRemote":"SendInputString"}})");
    EXPECT_EQ(json_text(messages[1]), R"({"method":"ms.remote.control","params":{"TypeOfRemote":"SendInputEnd"}})");
}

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

constexpr std::string_view kTv = "192.168.77.40";

class SamCmd : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
    }
    CliResult cmd(std::string_view cmd_text, std::string key = "", std::string host = std::string(kTv)) {
        return kelv_cli({"sam_cmd", json{{"host", host}, {"key", key}, {"cmd", cmd_text}}.dump()});
    }
    json next_event() { return json::parse(tv_->read_line()); }
    // The next event of one of these kinds, skipping others.
    json next(std::initializer_list<std::string_view> kinds) {
        for (;;) {
            json event = next_event();
            for (const auto kind : kinds)
                if (event.contains(kind)) return event;
        }
    }
    std::unique_ptr<test::Background> tv_;
};

TEST_F(SamCmd, KeyPressAndLaunchOnTheWire) {
    const json admit = {{"event", {{"event", "ms.channel.connect"}, {"data", {{"token", "NEW"}}}}}};
    tv_ = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", {{admit}}}});
    // A token with a blank and a plus travels percent-encoded; the set hands
    // out another, which the page gets once.
    const auto pressed = cmd(R"({"key":"KEY_HOME"})", "a b+c");
    EXPECT_EQ(pressed.process.out, R"({"data":{"token":"NEW"},"ok":true})"
                                   "\n")
        << pressed.process.err;
    EXPECT_EQ(next({"connected"})["connected"], "/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=a%20b%2Bc");
    EXPECT_EQ(next({"received"})["received"],
              R"({"method":"ms.remote.control","params":{"Cmd":"Click","DataOfCmd":"KEY_HOME","Option":"false","TypeOfRemote":"SendRemoteKey"}})");

    const auto launched = cmd(R"({"launch":"111299001912"})", "NEW");
    EXPECT_EQ(launched.process.out, R"({"data":{},"ok":true})"
                                    "\n");
    EXPECT_EQ(next({"connected"})["connected"], "/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=NEW");
    EXPECT_EQ(next({"received"})["received"],
              R"({"method":"ms.channel.emit","params":{"data":{"action_type":"NATIVE_LAUNCH","appId":"111299001912","metaTag":""},"event":"ed.apps.launch","to":"host"}})");
}

TEST_F(SamCmd, TypingSendsTheTextThenTheEndOnTheCachedChannel) {
    const json admit = {{"event", {{"event", "ms.channel.connect"}, {"data", json::object()}}}};
    tv_ = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", {{admit}}}});
    const std::string text = std::string(4094, 'x') + "ё";  // 4096 bytes: the longest
    const auto typed = cmd(json{{"text", text}}.dump(), "TOKEN");
    EXPECT_EQ(typed.process.out, R"({"data":{},"ok":true})"
                                 "\n")
        << typed.process.err;
    next({"connected"});
    EXPECT_EQ(next({"received"})["received"],
              R"({"method":"ms.remote.control","params":{"Cmd":")" + test::base64_encode(text) +
                  R"(","DataOfCmd":"base64","TypeOfRemote":"SendInputString"}})");
    EXPECT_EQ(next({"received"})["received"], R"({"method":"ms.remote.control","params":{"TypeOfRemote":"SendInputEnd"}})");
}

TEST_F(SamCmd, OpeningFailuresAreErrorObjects) {
    const json refuse = {{"event", {{"event", "ms.channel.unauthorized"}}}};
    tv_ = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", {{refuse}}}});
    EXPECT_EQ(cmd(R"({"key":"KEY_HOME"})", "OLD").process.out,
              R"({"detail":"{\"event\":\"ms.channel.unauthorized\"}","err":"unauthorized","ok":false})"
              "\n");
}

TEST_F(SamCmd, RefusalsComeBeforeAnyTraffic) {
    // Nothing listens anywhere: a call that got as far as the network would
    // answer an error object, not a refusal.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{not json", "некорректные данные команды"},
        {R"({"nothing":1})", "неизвестная команда"},
        {R"({"key":"KEY HOME"})", "некорректная кнопка"},
        {R"({"key":""})", "некорректная кнопка"},
        {R"({"launch":"a/b"})", "некорректный идентификатор приложения"},
        {R"({"app":""})", "некорректный идентификатор приложения"},
        {R"({"close":5})", "некорректный идентификатор приложения"},
        {R"({"text":""})", "пустой текст"},
        {R"({"text":null})", "пустой текст"},
    };
    for (const auto& [cmd_text, error] : cases) {
        const auto result = cmd(cmd_text);
        EXPECT_EQ(result.process.exit_code, 1) << cmd_text;
        EXPECT_EQ(result.process.err, std::string(error) + "\n") << cmd_text;
    }
    EXPECT_EQ(cmd(R"({"key":"KEY_HOME"})", "", "tv.local").process.err, "некорректный адрес телевизора\n");
    const std::string too_long = std::string(4095, 'x') + "ё";  // 4097 bytes
    EXPECT_EQ(cmd(json{{"text", too_long}}.dump()).process.err, "слишком длинный текст\n");
    EXPECT_EQ(cmd(R"({"wol":"AABBCCDDEEFF"})").process.out, R"({"detail":"","err":"bad mac","ok":false})"
                                                            "\n");
}

TEST_F(SamCmd, RestActions) {
    tv_ = start_sam_peer(kTv, {{"rest",
                                {{"device", {{"device", {{"PowerState", "standby"}}}}},
                                 {"apps",
                                  {{"ok.app", {{"status", 200}, {"body", R"({"running":"true","visible":true})"}}},
                                   {"odd.app", {{"status", 200}, {"body", R"({"running":1,"visible":"yes"})"}}},
                                   {"bad.app", {{"status", 500}, {"body", "{}"}}}}},
                                 {"close", {{"gone.app", 404}}}}}});
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"state":false})", R"({"data":{"power":"standby"},"ok":true})"},
        {R"({"app":"ok.app"})", R"({"data":{"running":true,"visible":true},"ok":true})"},
        {R"({"app":"odd.app"})", R"({"data":{"running":false,"visible":false},"ok":true})"},
        {R"({"app":"no.app"})", R"({"data":{"running":false,"visible":false},"ok":true})"},
        {R"({"app":"bad.app"})", R"({"detail":"http 500","err":"error","ok":false})"},
        {R"({"close":"ok.app"})", R"({"data":{},"ok":true})"},
        {R"({"close":"gone.app"})", R"({"detail":"http 404","err":"error","ok":false})"},
    };
    for (const auto& [cmd_text, answer] : cases) EXPECT_EQ(cmd(cmd_text).process.out, std::string(answer) + "\n") << cmd_text;
    EXPECT_TRUE(next({"rest"})["rest"].get<std::string>().starts_with("GET /api/v2/ HTTP/1.0\r\n"));
    EXPECT_TRUE(next({"rest"})["rest"].get<std::string>().starts_with("GET /api/v2/applications/ok.app HTTP/1.0\r\n"));
    tv_.reset();

    // A body that is not JSON, or a description without a power state: "on".
    tv_ = start_sam_peer(kTv, {{"rest", {{"device_raw", "<html>"}}}});
    EXPECT_EQ(cmd(R"({"state":1})").process.out, R"({"data":{"power":"on"},"ok":true})"
                                                 "\n");
}

// The set fails a channel at each step once its WebSocket is open: while
// the program waits for the token to be admitted, and once admitted, while
// presses are sent. It drops the connection, sends garbage and drops, stays
// silent or stops reading. Every call is answered, not before that step's
// limit when the set gives no answer; the next press, in the same program,
// works on a channel opened again and reaches the set.
const json kAdmitted = {{"event", {{"event", "ms.channel.connect"}, {"data", json::object()}}}};

class SamChannelFaults : public SamCmd {
protected:
    struct Fault {
        std::string_view name;
        json script;  // the first channel's
        std::chrono::seconds at_least{0};
        int typing_calls = 0;  // 4 KB texts, to fill the buffers of a set that stops reading
    };
    void run(std::initializer_list<Fault> faults) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(fault.name);
            tv_.reset();
            tv_ = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", json::array({fault.script, json::array({kAdmitted})})}});
            test::DrainedOutput events(*tv_);
            const auto argv = test::kelv_cli_lines_command();
            test::Background cli(argv, test::Background::Input::pipe);
            const auto call = [&cli](int id, const json& cmd) {
                cli.write_line(json{{"id", id}, {"command", "sam_cmd"}, {"args", {{"host", kTv}, {"key", "K"}, {"cmd", cmd.dump()}}}}
                                   .dump());
            };
            const int calls = std::max(1, fault.typing_calls);
            const auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < calls; ++i)
                call(i, fault.typing_calls ? json{{"text", std::string(4096, 'a' + i % 26)}} : json{{"key", "KEY_UP"}});
            test::expect_answered(cli, calls);
            if (HasFatalFailure()) return;
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_GE(took, fault.at_least);
            EXPECT_LT(took, test::cli_slack(3 * kSamOpenTokenWait));  // hang guard
            // For what the set did to reach the program: a message written to
            // a connection the set has just dropped may still leave without error.
            std::this_thread::sleep_for(1s);
            call(calls, {{"key", "KEY_HOME"}});
            EXPECT_EQ(cli.read_line(), json({{"id", calls}, {"result", {{"data", json::object()}, {"ok", true}}}}).dump());
            cli.close_input();
            EXPECT_EQ(cli.wait(), 0);
            EXPECT_TRUE(events.wait_for([](std::string_view line) { return line.contains("KEY_HOME"); }, 10s));
        }
    }
};

TEST_F(SamChannelFaults, DropsAndGarbage) {
    const json garbage = {{{"text", "garbage {"}}, {{"binary", "x"}}, {{"drop", true}}};
    json admitted_garbage = garbage;
    admitted_garbage.insert(admitted_garbage.begin(), kAdmitted);
    run({
        {"drop while the token waits", {{{"drop", true}}}},
        {"garbage while the token waits", garbage},
        {"drop once admitted", {kAdmitted, {{"drop", true}}}},
        {"garbage once admitted", admitted_garbage},
    });
}

TEST_F(SamChannelFaults, SilenceAndStoppedReading) {
    test::use_small_tcp_buffers();
    run({
        {"silent while the token waits", {{{"sleep", 60}}}, kSamOpenTokenWait},
        {"stops reading while the token waits", {{{"stop_reading", true}}}, kSamOpenTokenWait},
        {"silent once admitted", {kAdmitted, {{"sleep", 60}}}},
    });
    // Not under wine: a socket closed there while a send is blocked sometimes
    // leaves the next call unanswered (see docs/windows-checklist.md).
    if (!test::cli_under_wine()) run({{"stops reading once admitted", {kAdmitted, {{"stop_reading", true}}}, kTvSendLimit, 200}});
}

// Wake-on-LAN leaves through a veth pair into a namespace of its own, where a
// listener takes every datagram: never the machine's real network.
class SamWakeOnLan : public test::LanNetworkTest {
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
    CliResult wake(std::string_view mac) {
        return kelv_cli({"sam_cmd", json{{"host", "192.168.77.40"}, {"key", ""}, {"cmd", json{{"wol", mac}}.dump()}}.dump()});
    }
    std::string link_;
    std::unique_ptr<test::Background> listener_;
};

TEST_F(SamWakeOnLan, FourBroadcastsInOrderAndSuccessWhenAnyGotThrough) {
    std::string packet(12, 'f');
    for (int i = 0; i < 16; ++i) packet += "0011223344ff";
    EXPECT_EQ(wake("00-11-22-33-44-FF").process.out, R"({"data":{},"ok":true})"
                                                     "\n");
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
    EXPECT_EQ(in_order(received(4)),
              in_order({{"255.255.255.255", 9}, {"255.255.255.255", 7}, {"192.168.77.255", 9}, {"192.168.77.255", 7}}));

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
}  // namespace kelv::sam_cmd_test
