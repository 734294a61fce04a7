#include "samsung/sam_channel.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "shell/commands.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/page_calls.hpp"

namespace kelv::sam_channel_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kTv = "192.168.77.40";
const json kAdmit = {{"event", {{"event", "ms.channel.connect"}, {"data", {{"id", "x"}}}}}};

json admit_with(std::string_view token) {
    return {{"event", {{"event", "ms.channel.connect"}, {"data", {{"token", token}}}}}};
}

std::string key_text(std::string_view name) {
    return R"({"method":"ms.remote.control","params":{"Cmd":"Click","DataOfCmd":")" + std::string(name) +
           R"(","Option":"false","TypeOfRemote":"SendRemoteKey"}})";
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

class SamChannels : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
        runtime_ = std::make_unique<Runtime>();  // after the namespace: its threads live there
        runtime_->sam_channels.now = [this] { return std::chrono::steady_clock::now() + clock_offset_.load(); };
    }
    void TearDown() override {
        runtime_.reset();
        tv_.reset();
        LanNetworkTest::TearDown();
    }
    void start_tv(const json& channels) { tv_ = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", channels}}); }
    CommandResult press(std::string_view name, std::string key = "", std::string host = std::string(kTv)) {
        return test::call(*runtime_, "sam_cmd", {{"host", host}, {"key", key}, {"cmd", json{{"key", name}}.dump()}});
    }
    // The set's events up to the count-th message received.
    std::vector<json> events_until_message(std::size_t count) {
        std::vector<json> events;
        std::size_t messages = 0;
        for (std::string line; messages < count && !(line = tv_->read_line()).empty();) {
            events.push_back(json::parse(line));
            if (events.back().contains("received")) ++messages;
        }
        return events;
    }
    static std::size_t count_of(const std::vector<json>& events, std::string_view kind) {
        return static_cast<std::size_t>(std::ranges::count_if(events, [&](const json& e) { return e.contains(kind); }));
    }

    std::unique_ptr<Runtime> runtime_;
    std::atomic<std::chrono::seconds> clock_offset_{0s};
    std::unique_ptr<test::Background> tv_;
};

const json kOk = {{"data", json::object()}, {"ok", true}};

TEST_F(SamChannels, ReuseWithinAMinutePingAfterFifteenIdleSeconds) {
    start_tv({{kAdmit}});
    EXPECT_EQ(*press("KEY_1", "K"), kOk);
    clock_offset_ = 5s;
    EXPECT_EQ(*press("KEY_2", "K", " 192.168.77.40\t"), kOk);  // blanks around the host: the same entry
    clock_offset_ = 5s + 16s;
    EXPECT_EQ(*press("KEY_3", "K"), kOk);
    const auto events = events_until_message(3);
    EXPECT_EQ(count_of(events, "connected"), 1u);
    ASSERT_EQ(events.size(), 5u);  // connected, KEY_1, KEY_2, ping, KEY_3
    EXPECT_EQ(events[1]["received"], key_text("KEY_1"));
    EXPECT_EQ(events[2]["received"], key_text("KEY_2"));
    EXPECT_EQ(events[3]["ping"], "");  // an empty ping, before the message
    EXPECT_EQ(events[4]["received"], key_text("KEY_3"));
}

// Past the reuse limit a new channel replaces the old one, which closes; a
// press with another token gets a channel of its own, and the first token's
// channel stays for its next press.
TEST_F(SamChannels, PastTheLimitANewChannelAndTheOldClosedWithAnotherTokenOneOfItsOwn) {
    start_tv({{kAdmit}});
    EXPECT_EQ(*press("KEY_1", "K"), kOk);
    clock_offset_ = 61s;
    EXPECT_EQ(*press("KEY_2", "K"), kOk);
    EXPECT_EQ(*press("KEY_3", "OTHER"), kOk);
    EXPECT_EQ(*press("KEY_4", "K"), kOk);
    const auto events = events_until_message(4);
    std::vector<std::string> order;
    for (const auto& e : events) {
        if (e.contains("connected")) order.push_back("open " + std::to_string(e["conn"].get<int>()));
        if (e.contains("closed")) order.push_back("closed " + std::to_string(e["closed"].get<int>()));
        if (e.contains("received")) order.push_back("key on " + std::to_string(e["conn"].get<int>()));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"open 0", "key on 0", "closed 0", "open 1", "key on 1", "open 2",
                                               "key on 2", "key on 1"}));
}

// Two pages' tokens in turn, calls coming together: one channel per token,
// not one per call.
TEST_F(SamChannels, CallsAlternatingTwoTokensOpenOneChannelEach) {
    start_tv({{kAdmit}, {kAdmit}});
    std::vector<test::PageCall> presses;
    for (int i = 0; i < 50; ++i)
        presses.push_back({"sam_cmd", {{"host", kTv}, {"key", i % 2 ? "A" : "B"}, {"cmd", R"({"key":"KEY_1"})"}}});
    for (const auto& answer : test::concurrent_calls(*runtime_, presses)) EXPECT_EQ(answer, CommandResult(kOk));
    EXPECT_EQ(count_of(events_until_message(50), "connected"), 2u);
}

// A set that ends a cached channel: the next press notices without waiting,
// opens a new channel and the press arrives there, not lost on the old one.
TEST_F(SamChannels, AChannelTheSetEndedIsReopenedAndThePressArrives) {
    for (const std::string_view ending : {"close", "end", "drop"}) {
        start_tv({{kAdmit, {{"wait_message", true}}, {{ending, true}}}, {kAdmit}});
        EXPECT_EQ(*press("KEY_1"), kOk) << ending;
        events_until_message(1);
        // A person pauses between presses; the set's ending has long arrived.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(*press("KEY_2"), kOk) << ending;
        const auto second = events_until_message(1);
        EXPECT_EQ(count_of(second, "connected"), 1u) << ending;
        EXPECT_EQ(second.back()["received"], key_text("KEY_2")) << ending;
        EXPECT_EQ(second.back()["conn"], 1) << ending;
        tv_.reset();
    }
}

TEST_F(SamChannels, ATokenHandedOutOnOpeningIsAnsweredOnceThenReusedByItsKey) {
    start_tv({{admit_with("NEW")}, {kAdmit}});
    EXPECT_EQ(*press("KEY_1", ""), (json{{"data", {{"token", "NEW"}}}, {"ok", true}}));
    EXPECT_EQ(*press("KEY_2", "NEW"), kOk);  // the channel's key is now the new token
    EXPECT_EQ(*press("KEY_3", ""), kOk);     // the old token: another channel
    const auto events = events_until_message(3);
    EXPECT_EQ(count_of(events, "connected"), 2u);
    EXPECT_EQ(events.back()["conn"], 1);
}

// The set fails while the channel opens, before it admits the token, in
// each way: it drops the connection, sends garbage and drops, or stays
// silent. The press is answered with an error object (by the token wait
// when silent), nothing is kept, and the next press opens a channel that
// works.
TEST_F(SamChannels, AnOpeningThatFailsIsAnsweredAndTheNextPressWorks) {
    const std::pair<std::string_view, json> faults[] = {
        {"drop", json::array({{{"drop", true}}})},
        {"garbage", json::array({{{"text", "garbage {"}}, {{"binary", "x"}}, {{"drop", true}}})},
        {"silent", json::array({{{"sleep", 60}}})},
    };
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        tv_.reset();
        start_tv(json::array({fault, {kAdmit}}));
        const auto started = std::chrono::steady_clock::now();
        const auto answer = press("KEY_1", "K");
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ((*answer)["ok"], false) << *answer;
        if (name == "silent") {
            EXPECT_GE(took, kSamOpenTokenWait);
        }
        EXPECT_LT(took, 3 * kSamOpenTokenWait);  // hang guard
        {
            std::lock_guard guard(runtime_->sam_channels.lock);
            EXPECT_TRUE(runtime_->sam_channels.entries.empty());
        }
        EXPECT_EQ(press("KEY_2", "K"), CommandResult(kOk));
        std::lock_guard guard(runtime_->sam_channels.lock);
        runtime_->sam_channels.entries.clear();
    }
}

TEST_F(SamChannels, RefusalOnOpeningIsUnauthorized) {
    start_tv({{{{"event", {{"event", "ms.channel.unauthorized"}}}}}});
    EXPECT_EQ(*press("KEY_1", "OLD"),
              (json{{"detail", R"({"event":"ms.channel.unauthorized"})"}, {"err", "unauthorized"}, {"ok", false}}));
}

// Many presses at once against several sets: one answer each, channels handed
// between tasks through the cache, no thread added on the way.
TEST_F(SamChannels, ConcurrentPressesEachGetOneAnswer) {
    constexpr int kSets = 5, kPressesPerSet = 10;
    std::vector<std::unique_ptr<test::Background>> sets;
    for (int i = 0; i < kSets; ++i) {
        const std::string address = "192.168.77." + std::to_string(50 + i);
        test::add_host(address);
        sets.push_back(start_sam_peer(address, {{"wss", "channel"}, {"channels", {{kAdmit}}}}));
    }
    runtime_->async.start_all();  // the event loops start with their first commands; started here
    const std::size_t threads_before = thread_count();
    std::vector<test::PageCall> presses;
    for (int i = 0; i < kSets * kPressesPerSet; ++i)
        presses.push_back({"sam_cmd",
                           {{"host", "192.168.77." + std::to_string(50 + i % kSets)},
                            {"key", "K"},
                            {"cmd", R"({"key":"KEY_VOLUP"})"}}});
    const auto answers = test::concurrent_calls(*runtime_, presses);
    EXPECT_EQ(thread_count(), threads_before);
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], CommandResult(kOk)) << i;
    std::lock_guard guard(runtime_->sam_channels.lock);
    EXPECT_EQ(runtime_->sam_channels.entries.size(), static_cast<std::size_t>(kSets));
}

TEST_F(SamChannels, TwoPressesAtOnceForOneSetBothSucceedAndOneChannelStays) {
    start_tv({{kAdmit}});
    const test::PageCall press{"sam_cmd", {{"host", kTv}, {"key", "K"}, {"cmd", R"({"key":"KEY_1"})"}}};
    EXPECT_EQ(test::concurrent_calls(*runtime_, {press, press}), (std::vector<CommandResult>{kOk, kOk}));
    std::lock_guard guard(runtime_->sam_channels.lock);
    EXPECT_EQ(runtime_->sam_channels.entries.size(), 1u);
}

// Presses that come together share one channel and go out in the order they
// came.
TEST_F(SamChannels, ConcurrentPressesShareOneChannelInOrder) {
    constexpr int kPresses = 20;
    start_tv({{kAdmit}});
    std::vector<test::PageCall> presses;
    for (int i = 0; i < kPresses; ++i)
        presses.push_back({"sam_cmd", {{"host", kTv}, {"key", "K"}, {"cmd", json{{"key", "KEY_" + std::to_string(i)}}.dump()}}});
    for (const auto& answer : test::concurrent_calls(*runtime_, presses)) EXPECT_EQ(answer, CommandResult(kOk));
    const auto events = events_until_message(kPresses);
    EXPECT_EQ(count_of(events, "connected"), 1u);
    std::vector<std::string> received;
    for (const auto& event : events)
        if (event.contains("received")) received.push_back(event["received"]);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kPresses));
    for (int i = 0; i < kPresses; ++i) EXPECT_EQ(received[i], key_text("KEY_" + std::to_string(i))) << i;
}

}  // namespace
}  // namespace kelv::sam_channel_test
