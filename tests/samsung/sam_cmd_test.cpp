/*
 * Checks how a command's JSON text becomes an action, a message or a refusal, first on the parsing
 * and message functions alone and then through the command-line program against a scripted
 * television. The later tests start a peer from a JSON config, run the program once or keep it
 * open for numbered requests, and compare its output as exact text. What the set saw is read back
 * from the peer as JSON events in order, so reading one event uses up those before it. Bad input
 * gives plain text on stderr and exit code 1, while later failures are JSON objects with ok false.
 */
#include "samsung/sam_cmd.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "lan/tv_ws.hpp"
#include "lib/text.hpp"
#include "samsung/sam_channel.hpp"
#include "support/base64_encode.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace kelv::sam_cmd_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Precedence shows in the pairs: wol beats key, key beats launch, launch beats text, and state
// beats app, which beats close. The order in the text plays no part, as
// {"launch":"a","key":"KEY_1"} gives key. Presence alone chooses the kind, so null or false still
// selects state, and a key or text value that is not a string leaves the argument empty instead of
// failing here.
TEST(SamAction, TheFirstMemberInLookupOrderDecides) {
    struct Case {
        std::string_view cmd;
        std::optional<SamActionKind> kind;  // none: refused with error
        // Holds the expected argument when kind is set and the expected error text when it is not,
        // so one table serves both outcomes.
        std::string_view argument_or_error;
        std::string_view url = "";
    };
    // Two refusals are told apart: well-formed JSON that is not an object or has no known member
    // is an unknown command, while text that does not parse is bad data. The quoted "key" falls in
    // the first group, the bare KEY_HOME in the second.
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
        // ASSERT ends the test on a mismatch, because the lines below dereference both the action
        // and the expected kind and need them to be present or absent together.
        ASSERT_EQ(action.has_value(), c.kind.has_value()) << c.cmd;
        if (!action) {
            EXPECT_EQ(action.error(), c.argument_or_error) << c.cmd;
            continue;
        }
        EXPECT_EQ(action->kind, *c.kind) << c.cmd;
        EXPECT_EQ(action->argument, c.argument_or_error) << c.cmd;
        EXPECT_EQ(action->url, c.url) << c.cmd;
    }
    // Two hundred nested arrays are well-formed JSON, yet the answer is the error for malformed
    // text, so nesting this deep is refused instead of being taken as a key that is not a string.
    const std::string deep = R"({"key":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(sam_action(deep).error(), "некорректные данные команды");
}

// Both checks bound the length and the characters. An id may have 100 characters but not 101, a
// key name 64 but not 65, and neither may be empty or hold a blank. Dots and hyphens pass in ids
// but not in key names.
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

// The full text is compared, so member order counts too: nlohmann's json sorts object members by
// name, which puts data before event and event before to. Option is the string "false", not a
// boolean, and an empty second argument still leaves metaTag in the launch message.
TEST(SamMessages, ExactWireText) {
    EXPECT_EQ(sam_key_message("KEY_VOLUP"),
              R"({"method":"ms.remote.control","params":{"Cmd":"Click","DataOfCmd":"KEY_VOLUP","Option":"false","TypeOfRemote":"SendRemoteKey"}})");
    EXPECT_EQ(json_text(sam_launch_message("111299001912", "")),
              R"({"method":"ms.channel.emit","params":{"data":{"action_type":"NATIVE_LAUNCH","appId":"111299001912","metaTag":""},"event":"ed.apps.launch","to":"host"}})");
}

// The encoding works on UTF-8 bytes, not characters: six Cyrillic letters take 12 bytes and ", TV"
// takes 4, so 16 bytes become 24 base64 characters, the last two being padding.
TEST(SamMessages, TypingIsTheTextInBase64ThenTheEndOfInput) {
    const auto messages = sam_text_messages("Привет, TV");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(json_text(messages[0]),
              R"({"method":"ms.remote.control","params":{"Cmd":"0J/RgNC40LLQtdGCLCBUVg==","DataOfCmd":"base64","TypeOfRemote":"SendInputString"}})");
    EXPECT_EQ(json_text(messages[1]), R"({"method":"ms.remote.control","params":{"TypeOfRemote":"SendInputEnd"}})");
}

constexpr std::string_view kTv = "192.168.77.40";

// Runs sam_cmd against a scripted set at kTv. tv_ holds the running peer, and its output is the
// record of what the set saw, so a test has to start the peer before it calls next_event or next.
// The refusal test leaves tv_ null and reads no events.
class SamCmd : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
    }
    // Each call is a program run of its own, so a channel opened in one call cannot carry over to
    // the next. cmd_text travels as a JSON string inside the arguments, which lets a test pass
    // text that is not valid JSON itself.
    CliResult cmd(std::string_view cmd_text, std::string key = "", std::string host = std::string(kTv)) {
        return kelv_cli({"sam_cmd", json{{"host", host}, {"key", key}, {"cmd", cmd_text}}.dump()});
    }
    // Takes one line from the peer, so an event is seen once. A line that is not JSON, an empty
    // one included, makes json::parse throw, which fails the test and also ends the loop in next.
    json next_event() { return json::parse(tv_->read_line()); }
    // The next event of one of these kinds, skipping others.
    json next(std::initializer_list<std::string_view> kinds) {
        // Skipped events are lost to later calls, so checks have to follow the order in which the
        // set saw things.
        for (;;) {
            json event = next_event();
            for (const auto kind : kinds)
                if (event.contains(kind)) return event;
        }
    }
    std::unique_ptr<test::Background> tv_;
};

// The installed applications come over the kept channel: the set's event
// when it answers, the "timeout" object after the wait when it says nothing
// (newer sets); either way the channel stays and serves the next press.
TEST_F(SamCmd, AppListOrItsSilenceOnTheKeptChannel) {
    // The script step that admits a channel. Its data has no token, so the answers below carry no
    // new token either.
    const json admit = {{"event", {{"event", "ms.channel.connect"}, {"data", json::object()}}}};
    const json apps = json::array({{{"appId", "111299001912"}, {"app_type", 2}, {"name", "YouTube"}},
                                   {{"appId", "3201907018807"}, {"app_type", 2}, {"name", "Netflix"}}});
    const std::string silent_answer = json{{"detail", kSamNoAppList}, {"err", "timeout"}, {"ok", false}}.dump();
    struct Case {
        std::string_view name;
        json config;
        std::string answer;
        std::chrono::seconds at_least;
    };
    // The configs differ in installed_apps alone: without it the peer leaves the request
    // unanswered, and the call must last at least kSamAppListWait before the timeout object comes.
    const Case cases[] = {
        {"answers", {{"wss", "channel"}, {"channels", {{admit}}}, {"installed_apps", apps}},
         json{{"data", apps}, {"ok", true}}.dump(), 0s},
        {"silent", {{"wss", "channel"}, {"channels", {{admit}}}}, silent_answer, kSamAppListWait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tv_ = start_sam_peer(kTv, c.config);
        // One process serves both requests here, unlike cmd(), because an open channel cannot
        // outlive its process.
        test::Background cli(test::kelv_cli_lines_command(), test::Background::Input::pipe);
        const json args = {{"host", kTv}, {"key", "KEY"}, {"cmd", R"({"apps":null})"}};
        const auto started = std::chrono::steady_clock::now();
        cli.write_line(json{{"id", 1}, {"command", "sam_cmd"}, {"args", args}}.dump());
        // The expected answer is parsed and dumped again so that it sits in result as an object
        // and not as a quoted string.
        EXPECT_EQ(cli.read_line(), json({{"id", 1}, {"result", json::parse(c.answer)}}).dump());
        EXPECT_GE(std::chrono::steady_clock::now() - started, c.at_least);
        cli.write_line(json{{"id", 2}, {"command", "sam_cmd"}, {"args", {{"host", kTv}, {"key", "KEY"}, {"cmd", R"({"key":"KEY_HOME"})"}}}}.dump());
        EXPECT_EQ(cli.read_line(), R"({"id":2,"result":{"data":{},"ok":true}})");
        cli.close_input();
        EXPECT_EQ(cli.wait(), 0);
        // This first read passes over the connected event. The next received event is the key
        // press, and its conn would be another number than 0 if the program had opened a second
        // channel for it.
        EXPECT_EQ(next({"received"})["received"], R"({"method":"ms.channel.emit","params":{"event":"ed.installedApp.get","to":"host"}})");
        EXPECT_EQ(next({"received"})["conn"], 0);  // the press, on the same channel
        // The old peer has to go before the next case starts one on the same address. Assigning
        // over tv_ would not do, since the new peer would be started before the old one is
        // destroyed.
        tv_.reset();
    }
}

// A token is reported when the set's differs from the one given: with "a b+c" the set's NEW comes
// back in data, and with NEW given data is empty. The two calls are separate runs, so the one
// script admits two connections.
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

// One command puts two messages on the wire, and a single ok answers for both. The 4096 bytes of
// text become 5464 base64 characters, which the set must get whole in one message.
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

// The set's event is passed on as text inside detail, which is why its quotes are escaped. The
// command calls this event unauthorized, while pairing reports it as denied.
TEST_F(SamCmd, OpeningFailuresAreErrorObjects) {
    const json refuse = {{"event", {{"event", "ms.channel.unauthorized"}}}};
    tv_ = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", {{refuse}}}});
    EXPECT_EQ(cmd(R"({"key":"KEY_HOME"})", "OLD").process.out,
              R"({"detail":"{\"event\":\"ms.channel.unauthorized\"}","err":"unauthorized","ok":false})"
              "\n");
}

// A value that is not a string is refused like an empty one: {"close":5} fails the id check just
// as {"app":""} does, and {"text":null} counts as empty text.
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
    // The host is checked too: a name is refused although the command itself is good.
    EXPECT_EQ(cmd(R"({"key":"KEY_HOME"})", "", "tv.local").process.err, "некорректный адрес телевизора\n");
    // This text has 4096 characters but 4097 bytes, so the case shows that the limit counts bytes.
    const std::string too_long = std::string(4095, 'x') + "ё";  // 4097 bytes
    EXPECT_EQ(cmd(json{{"text", too_long}}.dump()).process.err, "слишком длинный текст\n");
    // A wol address without separators is not a refusal of the kind above: the answer is an error
    // object on stdout with an empty detail.
    EXPECT_EQ(cmd(R"({"wol":"AABBCCDDEEFF"})").process.out, R"({"detail":"","err":"bad mac","ok":false})"
                                                            "\n");
}

// These actions use HTTP requests, so the config has no channel. For running and visible, the
// string "true" and the boolean true count as true, while 1 and "yes" count as false. An app that
// the config does not list is reported as not running, but a status of 500 is an error, as is a
// 404 on close.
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
    // The calls run one after another, so the peer's rest events follow the table. The two checks
    // below depend on state being first and ok.app second.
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

// Puts each fault through one long-lived program: the calls that meet the fault, a pause, then a
// KEY_HOME press that must succeed. The peer's first script misbehaves and its second simply
// admits, ready for a channel that is opened again.
class SamChannelFaults : public SamCmd {
protected:
    struct Fault {
        std::string_view name;
        json script;  // the first channel's
        // Zero sets no lower bound, as when a dropped connection can be noticed at once.
        std::chrono::seconds at_least{0};
        int typing_calls = 0;  // 4 KB texts, to fill the buffers of a set that stops reading
    };
    void run(std::initializer_list<Fault> faults) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(fault.name);
            tv_.reset();
            tv_ = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", json::array({fault.script, json::array({kAdmitted})})}});
            // From here on the set's output is read through events and not through next(). Both
            // events and cli are destroyed at the end of each turn, before tv_ is reset at the top
            // of the next one.
            test::DrainedOutput events(*tv_);
            const auto argv = test::kelv_cli_lines_command();
            test::Background cli(argv, test::Background::Input::pipe);
            // Writes a request without reading its answer, so that many calls can be queued before
            // the first answer is read.
            const auto call = [&cli](int id, const json& cmd) {
                cli.write_line(json{{"id", id}, {"command", "sam_cmd"}, {"args", {{"host", kTv}, {"key", "K"}, {"cmd", cmd.dump()}}}}
                                   .dump());
            };
            // Without typing calls there is still one call, a KEY_UP press. Otherwise each text is
            // 4096 bytes, the longest accepted, in a letter that cycles from a to z, so 200 calls
            // carry 819200 bytes before base64.
            const int calls = std::max(1, fault.typing_calls);
            const auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < calls; ++i)
                call(i, fault.typing_calls ? json{{"text", std::string(4096, 'a' + i % 26)}} : json{{"key", "KEY_UP"}});
            test::expect_answered(cli, calls);
            // A fatal failure inside a helper returns from that helper alone, so it has to be
            // checked here before going on.
            if (HasFatalFailure()) return;
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_GE(took, fault.at_least);
            EXPECT_LT(took, test::cli_slack(3 * kSamOpenTokenWait));  // hang guard
            // For what the set did to reach the program: a message written to
            // a connection the set has just dropped may still leave without error.
            std::this_thread::sleep_for(1s);
            // Ids 0 to calls - 1 are taken, so calls is the next free one, for example 200 after
            // 200 texts.
            call(calls, {{"key", "KEY_HOME"}});
            EXPECT_EQ(cli.read_line(), json({{"id", calls}, {"result", {{"data", json::object()}, {"ok", true}}}}).dump());
            cli.close_input();
            EXPECT_EQ(cli.wait(), 0);
            // The earlier calls send KEY_UP or typed text, so KEY_HOME in the set's output can
            // come from the last press alone. The program's ok would not show that the press
            // arrived.
            EXPECT_TRUE(events.wait_for([](std::string_view line) { return line.contains("KEY_HOME"); }, 10s));
        }
    }
};

TEST_F(SamChannelFaults, DropsAndGarbage) {
    // The text is not JSON and the binary message is not text. Both come before the drop, so the
    // program has to read past them and still recover.
    const json garbage = {{{"text", "garbage {"}}, {{"binary", "x"}}, {{"drop", true}}};
    json admitted_garbage = garbage;
    // The admitting event goes in at the front, so the same garbage now reaches a channel that is
    // already open for presses.
    admitted_garbage.insert(admitted_garbage.begin(), kAdmitted);
    run({
        {"drop while the token waits", {{{"drop", true}}}},
        {"garbage while the token waits", garbage},
        {"drop once admitted", {kAdmitted, {{"drop", true}}}},
        {"garbage once admitted", admitted_garbage},
    });
}

TEST_F(SamChannelFaults, SilenceAndStoppedReading) {
    // With small buffers a send blocks soon after the set stops reading. Otherwise the queued
    // texts could fit in the buffers and the send limit would not be reached.
    test::use_small_tcp_buffers();
    // Before admission kSamOpenTokenWait is the least time, whether the set is silent or has
    // stopped reading. The silent case after admission has no lower bound, because a key press is
    // answered with ok without a reply from the set.
    run({
        {"silent while the token waits", {{{"sleep", 60}}}, kSamOpenTokenWait},
        {"stops reading while the token waits", {{{"stop_reading", true}}}, kSamOpenTokenWait},
        {"silent once admitted", {kAdmitted, {{"sleep", 60}}}},
    });
    // Not under wine: a socket closed there while a send is blocked sometimes
    // leaves the next call unanswered (see docs/windows-checklist.md).
    if (!test::cli_under_wine()) run({{"stops reading once admitted", {kAdmitted, {{"stop_reading", true}}}, kTvSendLimit, 200}});
}

}  // namespace
}  // namespace kelv::sam_cmd_test
