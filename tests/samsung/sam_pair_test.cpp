/*
 * Checks pairing with a television, which ends in a token, an empty key or an error. The channel
 * path and the step-by-step handling of the set's messages are tested alone first. The fixture
 * tests then run sam_pair against a scripted set and compare the printed answer with the set's own
 * events, which show the port used and how the connection ended. Port 8002 comes first, and 8001
 * is tried after a refusal but not after silence or a broken secure port.
 */
#include "samsung/sam_pair.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/lan_network.hpp"
#include "support/netns.hpp"

namespace kelv::sam_pair_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An empty token leaves the parameter out altogether. Letters, digits and - . _ ~ stay as they
// are, and a blank becomes %20, not a plus. Encoding goes by UTF-8 byte, so the four letters of
// "ключ" give eight escapes.
TEST(SamChannelPath, TheRemoteNameAndThePercentEncodedToken) {
    EXPECT_EQ(sam_channel_path(""), "/api/v2/channels/samsung.remote.control?name=S2Vsdg==");
    EXPECT_EQ(sam_channel_path("a b+c"), "/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=a%20b%2Bc");
    EXPECT_EQ(sam_percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(sam_percent_encode("&=/?%"), "%26%3D%2F%3F%25");
    EXPECT_EQ(sam_percent_encode("ключ"), "%D0%BA%D0%BB%D1%8E%D1%87");
}

// A connect event with a token ends the wait in either mode. If the token is missing, empty or not
// a string, pairing goes on waiting with admitted_without_token set, while Pairing::no ends with
// an empty token. Messages with a missing, unknown or non-string event change nothing, nor do
// arrays and bare strings.
TEST(SamTokenEvent, WhatEachMessageDoes) {
    using Kind = SamTokenStep::Kind;
    struct Case {
        Pairing pairing;
        json message;
        Kind kind;
        std::string_view value;  // the token, or the error's code and detail
        bool admitted_after = false;
    };
    // The members are written z before a, but the detail expected below has a first, because the
    // json type sorts them by name.
    const json unauthorized = {{"event", "ms.channel.unauthorized"}, {"data", {{"z", 1}, {"a", "x"}}}};
    const Case cases[] = {
        {Pairing::yes, {{"event", "ms.channel.connect"}, {"data", {{"token", "T1"}}}}, Kind::token, "T1"},
        {Pairing::no, {{"event", "ms.channel.connect"}, {"data", {{"token", "T1"}}}}, Kind::token, "T1"},
        // Admitted without a token: the wait goes on when pairing.
        {Pairing::yes, {{"event", "ms.channel.connect"}}, Kind::keep_waiting, "", true},
        {Pairing::yes, {{"event", "ms.channel.connect"}, {"data", {{"token", ""}}}}, Kind::keep_waiting, "", true},
        {Pairing::yes, {{"event", "ms.channel.connect"}, {"data", {{"token", 5}}}}, Kind::keep_waiting, "", true},
        {Pairing::no, {{"event", "ms.channel.connect"}, {"data", "x"}}, Kind::token, ""},
        {Pairing::yes, {{"event", "ms.channel.timeOut"}}, Kind::failed, "timeout телевизор не дождался ответа"},
        {Pairing::yes, unauthorized, Kind::failed, R"(denied {"data":{"a":"x","z":1},"event":"ms.channel.unauthorized"})"},
        {Pairing::yes, {{"event", "ms.channel.ready"}}, Kind::keep_waiting, ""},
        {Pairing::yes, {{"event", 7}}, Kind::keep_waiting, ""},
        {Pairing::yes, {{"Event", "ms.channel.connect"}}, Kind::keep_waiting, ""},
        {Pairing::yes, json::array({"ms.channel.connect"}), Kind::keep_waiting, ""},
        {Pairing::yes, "ms.channel.timeOut", Kind::keep_waiting, ""},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh state, because sam_token_event writes admitted_without_token
        // into it.
        SamTokenWait wait{c.pairing, false};
        const auto step = sam_token_event(wait, c.message);
        EXPECT_EQ(step.kind, c.kind) << c.message;
        // Folds the outcome into one string: the code, a blank and the detail for a failure,
        // otherwise the token, which is empty while the wait goes on.
        const std::string value = step.kind == Kind::failed ? std::string(tv_error_code_text(step.error.code)) + " " + step.error.detail : step.token;
        EXPECT_EQ(value, c.value) << c.message;
        EXPECT_EQ(wait.admitted_without_token, c.admitted_after) << c.message;
    }

    // Once admitted, the set's own time-out and a deadline both mean "admitted
    // without a token"; a refusal or a lost connection stay failures.
    SamTokenWait admitted{Pairing::yes, true};
    EXPECT_EQ(sam_token_event(admitted, {{"event", "ms.channel.timeOut"}}).kind, Kind::token);
    EXPECT_EQ(sam_token_failure(admitted, {TvErrorCode::timeout, "x"}).kind, Kind::token);
    EXPECT_EQ(sam_token_failure(admitted, {TvErrorCode::connect, "x"}).kind, Kind::failed);
    EXPECT_EQ(sam_token_event(admitted, unauthorized).kind, Kind::failed);
    // The same time-out before admission is a failure, so the flag alone makes the difference.
    EXPECT_EQ(sam_token_failure(SamTokenWait{Pairing::yes, false}, {TvErrorCode::timeout, "x"}).kind, Kind::failed);
}

constexpr std::string_view kTv = "192.168.77.40";

// Builds the script step that admits a channel. An empty argument leaves the token member out
// instead of sending an empty one.
json connect_event(std::string_view token) {
    json event = {{"event", "ms.channel.connect"}, {"data", {{"id", "abc"}, {"clients", json::array()}}}};
    if (!token.empty()) event["data"]["token"] = token;
    return {{"event", event}};
}

// Keeps the peer in tv_ and reads the set's events from it, so start_tv has to come first. A test
// that starts another set resets tv_ beforehand, so that two peers do not share the address.
class SamPair : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
    }
    // A working secure channel is the default, and a test names wss itself to remove or break it.
    void start_tv(json config) {
        if (!config.contains("wss")) config["wss"] = "channel";
        tv_ = start_sam_peer(kTv, config);
    }
    // The set's events up to and including the first that matches done.
    template <class Done>
    std::vector<json> events_until(Done done) {
        std::vector<json> events;
        // An empty line ends the reading too, so the result can be empty or end without a match.
        for (std::string line; !(line = tv_->read_line()).empty();) {
            events.push_back(json::parse(line));
            if (done(events.back())) break;
        }
        return events;
    }
    // An event without closed gives -1 here, which cannot equal a connection number, as those
    // start at 0.
    std::vector<json> events_until_closed(int connection = 0) {
        return events_until([&](const json& e) { return e.value("closed", -1) == connection; });
    }
    CliResult pair(std::string host = std::string(kTv)) { return kelv_cli({"sam_pair", json{{"host", host}}.dump()}); }

    std::unique_ptr<test::Background> tv_;
};

// Text that is not JSON and an unrelated event come before the token and must be passed over. The
// blanks around the host are tolerated, and the token is printed as the set sent it, not
// percent-encoded.
TEST_F(SamPair, TheViewerAcceptsAndTheChannelIsClosedFirst) {
    start_tv({{"channels", {{{{"text", "not json"}}, {{"event", {{"event", "ms.channel.clientConnect"}}}}, {{"sleep", 0.3}},
                             connect_event("tok en+1")}}}});
    const auto result = pair(" 192.168.77.40 ");
    EXPECT_EQ(result.process.out, "{\"key\":\"tok en+1\",\"ok\":true}\n") << result.process.err;
    const auto events = events_until_closed();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0]["connected"], "/api/v2/channels/samsung.remote.control?name=S2Vsdg==");
    EXPECT_EQ(events[0]["port"], 8002);
    EXPECT_EQ(events.back()["how"], "close");  // a Close message, then the answer
}

// After admission without a token, a time-out from the set becomes success with an empty key, but
// a drop is still an error. A closed connection and one cut off share the code connect and differ
// in detail.
TEST_F(SamPair, AnswersAsErrorObjects) {
    struct Case {
        json script;
        std::string_view answer;
    };
    const Case cases[] = {
        {json::array({{{"event", {{"event", "ms.channel.unauthorized"}, {"data", {{"z", 1}, {"a", 2}}}}}}}),
         R"({"detail":"{\"data\":{\"a\":2,\"z\":1},\"event\":\"ms.channel.unauthorized\"}","err":"denied","ok":false})"},
        {json::array({{{"event", {{"event", "ms.channel.timeOut"}}}}}),
         R"({"detail":"телевизор не дождался ответа","err":"timeout","ok":false})"},
        {json::array({connect_event(""), {{"event", {{"event", "ms.channel.timeOut"}}}}}), R"({"key":"","ok":true})"},
        {json::array({{{"close", true}}}), R"({"detail":"телевизор закрыл связь","err":"connect","ok":false})"},
        {json::array({{{"text", "{}"}}, {{"drop", true}}}),
         R"({"detail":"связь с телевизором прервана","err":"connect","ok":false})"},
        {json::array({connect_event(""), {{"drop", true}}}),
         R"({"detail":"связь с телевизором прервана","err":"connect","ok":false})"},
    };
    for (const auto& c : cases) {
        start_tv({{"channels", {c.script}}});
        const auto result = pair();
        EXPECT_EQ(result.process.out, std::string(c.answer) + "\n") << c.script;
        tv_.reset();
    }
}

// With wss set to none, port 8002 refuses the connection and the pairing moves on to 8001. When
// both refuse, detail names both attempts.
TEST_F(SamPair, PlainPortOnlyAfterARefusal) {
    start_tv({{"wss", "none"}, {"ws", true}, {"channels", {{connect_event("T8001")}}}});
    EXPECT_EQ(pair().process.out, "{\"key\":\"T8001\",\"ok\":true}\n");
    const auto events = events_until_closed();
    EXPECT_EQ(events[0]["port"], 8001);

    // Nothing on either port: both refusals, with the system's own text first.
    tv_.reset();
    test::add_host("192.168.77.41");
    EXPECT_EQ(pair("192.168.77.41").process.out,
              R"j({"detail":"wss: )j" + test::refused_text() + R"j(; ws: Connection refused","err":"connect","ok":false})j"
              "\n");
}

TEST_F(SamPair, ASilentOrBrokenSecurePortIsNotFollowedByThePlainOne) {
    // Adding and deleting share this text, because iptables -D has to be given the same rule that
    // -A added.
    const std::string drop_8002 = "INPUT -d " + std::string(kTv) + " -p tcp --dport 8002 -j DROP";
    for (const std::string_view secure_port : {"silent", "broken"}) {
        // 8001 would admit a channel, and records any connection; a REST
        // request afterwards marks the end of what this pairing did there.
        start_tv({{"wss", secure_port == "broken" ? "broken" : "none"},
                  {"ws", true},
                  {"rest", {{"device", {{"PowerState", "on"}}}}},
                  {"channels", {{connect_event("never")}}}});
        // Nobody listens on 8002 in this case, so without the rule the answer would be a refusal.
        // Dropping the packets turns it into a time-out.
        if (secure_port == "silent") test::must_run("iptables -A " + drop_8002);
        const auto result = pair();
        if (secure_port == "silent") {
            EXPECT_EQ(result.process.out, R"({"detail":"wss: timeout","err":"connect","ok":false})"
                                          "\n");
            EXPECT_GE(result.took, 5s);
            EXPECT_LT(result.took, 2 * 5s + test::cli_slack(5s));  // only a hang breaks this
            // The checks above are EXPECT, so a failed one does not skip this, and the rule is
            // gone before the broken case runs.
            test::must_run("iptables -D " + drop_8002);
        } else {
            // The error text between the prefix and the ending is left open. "wss: " does not
            // contain "ws: ", so the last check would find a mention of the plain port alone.
            EXPECT_TRUE(result.process.out.starts_with(R"({"detail":"wss: )")) << result.process.out;
            EXPECT_NE(result.process.out.find(R"("err":"connect","ok":false})"), std::string::npos) << result.process.out;
            EXPECT_EQ(result.process.out.find("ws: "), std::string::npos) << result.process.out;
        }
        const auto marker = kelv_cli({"sam_cmd", json{{"host", kTv}, {"key", ""}, {"cmd", R"({"state":1})"}}.dump()});
        EXPECT_EQ(marker.process.out, "{\"data\":{\"power\":\"on\"},\"ok\":true}\n");
        // The events up to the REST marker cover the whole pairing, and a connected event among
        // them would mean that a channel was opened after all.
        for (const auto& event : events_until([](const json& e) { return e.contains("rest"); }))
            EXPECT_FALSE(event.contains("connected")) << secure_port << " " << event;
        tv_.reset();
    }
}

// Both hosts are refused with text on stderr, not with an error object: the first is a name and
// not an address, the second an address outside the local network.
TEST_F(SamPair, BadHostsSendNothing) {
    for (const auto& [host, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"tv.local", "некорректный адрес телевизора"}, {"8.8.8.8", "адрес телевизора должен быть из локальной сети"}}) {
        const auto result = pair(std::string(host));
        EXPECT_EQ(result.process.exit_code, 1);
        EXPECT_EQ(result.process.err, std::string(text) + "\n");
    }
}

}  // namespace
}  // namespace kelv::sam_pair_test
