#include "lg/lg_subscribe.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lan/device_keeper.hpp"
#include "lan/tv_ws.hpp"
#include "lg/lg_cmd.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace kelv::lg_subscribe_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTv = "192.168.77.20";
constexpr std::string_view kOtherTv = "192.168.77.21";
constexpr std::string_view kVolume = "ssap://audio/getVolume";
constexpr std::string_view kForegroundApp = "ssap://com.webos.applicationManager/getForegroundAppInfo";

json request_args(std::string_view host, std::string_view uri) {
    return {{"host", host}, {"key", "KEY"}, {"uri", uri}, {"payload", ""}};
}

// The volume a message of either shape carries.
int volume_of(const json& line) {
    const json& data = line.at("result").at("data");
    return data.contains("volumeStatus") ? data["volumeStatus"]["volume"].get<int>() : data["volume"].get<int>();
}

// Sets (tests/peers/ws_peer.py in its paired-set mode) told what to do on
// their standard input, and one kelv-cli --lines process.
class LgSubscribeLines : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
        test::add_host(kOtherTv);
    }
    void TearDown() override {
        cli_.reset();
        other_events_.reset();
        events_.reset();
        other_.reset();
        tv_.reset();
        LanNetworkTest::TearDown();
    }
    void start_tv(const json& options = true) {
        tv_ = start_ws_peer(kTv, 3000, json::array({{{"lg_set", options}}}), false, test::Background::Input::pipe);
        events_ = std::make_unique<test::DrainedOutput>(*tv_);
    }
    void start_other_tv() {
        other_ = start_ws_peer(kOtherTv, 3000, json::array({{{"lg_set", true}}}), false);
        other_events_ = std::make_unique<test::DrainedOutput>(*other_);
    }
    void start_cli() {
        cli_ = std::make_unique<test::Background>(test::kelv_cli_lines_command(), test::Background::Input::pipe);
    }
    void send(const json& id, std::string_view command, const json& args) {
        cli_->write_line(json{{"id", id}, {"command", command}, {"args", args}}.dump());
    }
    void subscribe(const json& id, std::string_view uri = kVolume) { send(id, "lg_subscribe", request_args(kTv, uri)); }
    json line() {
        const std::string text = cli_->read_line();
        if (text.empty()) return nullptr;
        return json::parse(text);
    }
    void tell_tv(const json& command) { tv_->write_line(command.dump()); }
    // Whether the set has told of an event with that member, waiting for it.
    bool tv_saw(std::string_view member, std::chrono::seconds limit = 20s) {
        return events_->wait_for([member](std::string_view event) { return event.contains(member); }, limit);
    }

    std::unique_ptr<test::Background> tv_;
    std::unique_ptr<test::Background> other_;
    std::unique_ptr<test::DrainedOutput> events_;
    std::unique_ptr<test::DrainedOutput> other_events_;
    std::unique_ptr<test::Background> cli_;
};

TEST_F(LgSubscribeLines, FollowsTheSetInBothVolumeShapesUntilUnsubscribed) {
    for (const std::string_view shape : {"old", "webos6"}) {
        SCOPED_TRACE(shape);
        start_tv({{"volume_shape", shape}});
        start_cli();
        subscribe("vol");
        const json first = line();
        EXPECT_EQ(first["id"], "vol");
        EXPECT_EQ(first["result"]["ok"], true);
        EXPECT_EQ(volume_of(first), 7);
        tell_tv({{"volume", 8}});
        tell_tv({{"volume", 9}, {"muted", true}});
        EXPECT_EQ(volume_of(line()), 8);
        EXPECT_EQ(volume_of(line()), 9);

        send("u", "lg_unsubscribe", {{"id", "vol"}});
        EXPECT_EQ(line(), json({{"id", "u"}, {"result", {{"ok", true}}}}));
        EXPECT_TRUE(tv_saw("unsubscribed"));
        // Nothing more for it: the next line is another call's answer.
        tell_tv({{"volume", 10}});
        int pushes = 0;
        ASSERT_TRUE(events_->wait_for([&](std::string_view event) { return event.contains("pushed") && ++pushes == 3; }, 10s));
        send("cmd", "lg_cmd", request_args(kTv, "ssap://audio/volumeUp"));
        EXPECT_EQ(line()["id"], "cmd");
        send("again", "lg_unsubscribe", {{"id", "vol"}});
        EXPECT_EQ(line(), json({{"error", kLgNoSuchSubscription}, {"id", "again"}}));
        cli_->close_input();
        EXPECT_EQ(line(), nullptr);
        EXPECT_EQ(cli_->wait(), 0);
        cli_.reset();
        events_.reset();
        tv_.reset();
    }
}

// The input ends right after the subscribing lines, before the subscriptions
// can have begun: they still end with it, and kelv-cli with them.
TEST_F(LgSubscribeLines, InputThatEndsRightAfterSubscribingEndsTheSubscriptions) {
    start_tv();
    start_other_tv();
    start_cli();
    subscribe("vol");
    send("other", "lg_subscribe", request_args(kOtherTv, kVolume));
    cli_->close_input();
    // At most each one's first answer, then the end of output.
    for (int lines = 0;; ++lines) {
        const json next = line();
        if (next.is_null()) break;
        ASSERT_LT(lines, 2) << next;
        EXPECT_EQ(next["result"]["ok"], true) << next;
    }
    EXPECT_EQ(cli_->wait(), 0);
}

// An unsubscribing line right behind the subscribing one finds the
// subscription, however the two calls' tasks are spread over the threads.
TEST_F(LgSubscribeLines, UnsubscribingRightAfterSubscribingFindsTheSubscription) {
    start_tv();
    start_cli();
    for (int round = 0; round < 5; ++round) {
        subscribe("vol");
        send("u", "lg_unsubscribe", {{"id", "vol"}});
        // Its first answer may come before the unsubscribing call's.
        json answer = line();
        const json before = answer;
        if (answer["id"] == "vol") answer = line();
        EXPECT_EQ(answer, json({{"id", "u"}, {"result", {{"ok", true}}}})) << round << " after " << before;
    }
    cli_->close_input();
    EXPECT_EQ(line(), nullptr);
    EXPECT_EQ(cli_->wait(), 0);
}

TEST_F(LgSubscribeLines, ADropIsToldOnceThenTheSubscriptionIsMadeAgain) {
    start_tv();
    start_cli();
    subscribe("vol");
    subscribe("app", kForegroundApp);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(line()["result"]["ok"], true);

    const auto dropped = Clock::now();
    tell_tv({{"drop", true}});
    const json lost = {{"detail", kTvConnectionEnded}, {"err", "connect"}, {"ok", false}};
    std::set<std::string> told;
    for (int i = 0; i < 2; ++i) {
        const json drop_line = line();
        EXPECT_EQ(drop_line["result"], lost);
        told.insert(drop_line["id"].get<std::string>());
    }
    EXPECT_EQ(told, (std::set<std::string>{"app", "vol"}));
    // Made again after the first pause, each once, under the same names.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(line()["result"]["ok"], true);
    EXPECT_GE(Clock::now() - dropped, kLgResubscribeFirst);
    tell_tv({{"volume", 11}});
    const json pushed = line();
    EXPECT_EQ(pushed["id"], "vol");
    EXPECT_EQ(volume_of(pushed), 11);
    cli_->close_input();
    EXPECT_EQ(line(), nullptr);  // no more drop lines, no more messages
    EXPECT_EQ(cli_->wait(), 0);
}

TEST_F(LgSubscribeLines, ARefusalEndsTheSubscriptionWithTheSetsError) {
    start_tv({{"refuse_subscribe", true}});
    start_cli();
    subscribe("vol");
    EXPECT_EQ(line(), json({{"id", "vol"},
                            {"result", {{"detail", "401 insufficient permissions"}, {"err", "error"}, {"ok", false}}}}));
    send("u", "lg_unsubscribe", {{"id", "vol"}});
    EXPECT_EQ(line(), json({{"error", kLgNoSuchSubscription}, {"id", "u"}}));
    // Bad arguments are refused before anything is sent.
    send("bad", "lg_subscribe", {{"host", kTv}, {"key", " "}, {"uri", kVolume}, {"payload", ""}});
    EXPECT_EQ(line(), json({{"error", kLgKeyAndUriNeeded}, {"id", "bad"}}));
    cli_->close_input();
    EXPECT_EQ(cli_->wait(), 0);
}

TEST_F(LgSubscribeLines, TheEndOfInputUnsubscribesEverySubscription) {
    start_tv();
    start_cli();
    subscribe(1);
    subscribe(2, kForegroundApp);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(line()["result"]["ok"], true);
    cli_->close_input();
    EXPECT_EQ(line(), nullptr);
    EXPECT_EQ(cli_->wait(), 0);
    int unsubscribed = 0;
    EXPECT_TRUE(events_->wait_for([&](std::string_view event) { return event.contains("unsubscribed") && ++unsubscribed == 2; }, 10s));
}

// 64 subscriptions to one set, the 65th refused; the set floods all of
// them while another set answers requests on its one warm session.
TEST_F(LgSubscribeLines, BoundedPerSetAndAFloodLeavesAnotherSetWarm) {
    start_tv();
    start_other_tv();
    start_cli();
    send("warm", "lg_cmd", request_args(kOtherTv, "ssap://audio/volumeUp"));
    EXPECT_EQ(line()["id"], "warm");
    for (std::size_t i = 0; i < kLgSubscriptionsPerSet; ++i) subscribe(static_cast<int>(i));
    for (std::size_t i = 0; i < kLgSubscriptionsPerSet; ++i) EXPECT_EQ(line()["result"]["ok"], true);
    subscribe("one too many");
    EXPECT_EQ(line(), json({{"error", kLgTooManySubscriptions}, {"id", "one too many"}}));

    constexpr int kPushes = 300;
    tell_tv({{"push", kVolume}, {"times", kPushes}});
    constexpr int kCalls = 10;
    for (int i = 0; i < kCalls; ++i) send("call " + std::to_string(i), "lg_cmd", request_args(kOtherTv, "ssap://audio/volumeUp"));
    int answered = 0, messages = 0;
    while (answered < kCalls) {
        const json next = line();
        ASSERT_FALSE(next.is_null());
        if (next["id"].is_string() && next["id"].get<std::string>().starts_with("call ")) {
            EXPECT_EQ(next["result"]["ok"], true);
            ++answered;
        } else {
            ++messages;
        }
    }
    EXPECT_LE(messages, kPushes * static_cast<int>(kLgSubscriptionsPerSet));
    cli_->close_input();
    while (!line().is_null()) {
    }
    EXPECT_EQ(cli_->wait(), 0);
    // The other set's calls all went on its first session.
    int connections = 0;
    other_events_->wait_for([&](std::string_view event) { return event.contains("\"connected\"") && ++connections > 1; }, 1s);
    EXPECT_EQ(connections, 1);
}

// A kept session to a set that goes to sleep (it says nothing, pings
// included) or that stops answering pings alone is dropped once a ping has
// gone unanswered; a subscription hears of it then. The next call does
// not wait out a request on the dead session: it goes on a new one.
TEST_F(LgSubscribeLines, ASetThatFallsSilentIsDroppedBeforeTheNextCall) {
    struct Case {
        std::string_view name;
        json quiet, awake;
    };
    const Case cases[] = {
        {"sleeps", {{"silent", true}}, {{"silent", false}}},
        {"answers no ping", {{"pongs", false}}, {{"pongs", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_tv();
        start_cli();
        const auto last_activity = Clock::now();
        subscribe("vol");
        EXPECT_EQ(line()["result"]["ok"], true);
        tell_tv(c.quiet);
        const json drop_line = line();
        const auto told = Clock::now() - last_activity;
        EXPECT_EQ(drop_line["result"], json({{"detail", kTvConnectionEnded}, {"err", "connect"}, {"ok", false}}));
        EXPECT_GE(told, kTvIdlePing + kTvPongWait);
        EXPECT_TRUE(tv_saw("connection_closed"));
        std::cout << "[ figure ] " << c.name << ": the drop told after "
                  << std::chrono::duration<double>(told).count() << " s\n";
        tell_tv(c.awake);
        // The subscription comes back on a new session; the call goes there.
        EXPECT_EQ(line()["result"]["ok"], true);
        const auto asked = Clock::now();
        send("cmd", "lg_cmd", request_args(kTv, "ssap://audio/volumeUp"));
        const json answer = line();
        EXPECT_EQ(answer["id"], "cmd");
        EXPECT_EQ(answer["result"]["ok"], true);
        std::cout << "[ figure ] " << c.name << ": the next call answered in "
                  << std::chrono::duration<double>(Clock::now() - asked).count() << " s\n";
        cli_->close_input();
        EXPECT_EQ(cli_->wait(), 0);
        cli_.reset();
        events_.reset();
        tv_.reset();
    }
}

// Without a subscription: a call made after the set slept past the ping's
// wait finds the dead session gone and opens a new one, instead of waiting
// out its request on the old one.
TEST_F(LgSubscribeLines, ACallAfterTheSetSleptGoesOnANewSession) {
    start_tv();
    start_cli();
    send("warm", "lg_cmd", request_args(kTv, "ssap://audio/volumeUp"));
    EXPECT_EQ(line()["result"]["ok"], true);
    tell_tv({{"silent", true}});
    EXPECT_TRUE(tv_saw("connection_closed"));
    tell_tv({{"silent", false}});
    const auto asked = Clock::now();
    send("cmd", "lg_cmd", request_args(kTv, "ssap://audio/volumeUp"));
    EXPECT_EQ(line()["result"]["ok"], true);
    std::cout << "[ figure ] the call after the set slept answered in "
              << std::chrono::duration<double>(Clock::now() - asked).count() << " s\n";
    int connections = 0;
    EXPECT_TRUE(events_->wait_for([&](std::string_view event) { return event.contains("\"connected\"") && ++connections == 2; }, 5s));
    cli_->close_input();
    EXPECT_EQ(cli_->wait(), 0);
}

}  // namespace
}  // namespace kelv::lg_subscribe_test
