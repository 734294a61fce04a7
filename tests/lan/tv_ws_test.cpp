#include "lan/tv_ws.hpp"

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/lan_network.hpp"
#include "support/netns.hpp"

namespace kelv::tv_ws_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTv = "192.168.77.20";

template <class Awaitable>
auto run(Awaitable awaitable) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(awaitable), boost::asio::use_future);
    context.run();
    return future.get();
}

// Outside the coroutine below: g++ 12 cannot keep brace-initialised JSON in
// a coroutine frame.
json outcome_of(const std::expected<json, TvError>& next) {
    if (next) return *next;
    return json{{"error", tv_error_code_text(next.error().code)}, {"detail", next.error().detail}};
}

json open_failure(const TvOpenFailure& failure) { return json{{"open", failure.text}}; }

json hello() { return json{{"type", "hello"}, {"id", 1}}; }

// What the opener connects to, and what it refuses before any traffic.
TEST(TvWsUrl, ReadsSchemeAddressPortAndPath) {
    const auto parsed = [](std::string_view url) -> json {
        const auto read = tv_ws_parse_url(url);
        if (!read) return nullptr;
        return {read->secure, read->address.text(), read->port, read->path};
    };
    const std::pair<std::string_view, json> cases[] = {
        {"wss://192.168.77.20:3001", {true, "192.168.77.20", 3001, "/"}},
        {"ws://10.0.0.1:8001/api/v2/channels/samsung.remote.control?name=S2Vsdg==",
         {false, "10.0.0.1", 8001, "/api/v2/channels/samsung.remote.control?name=S2Vsdg=="}},
        {"ws://192.168.77.20:65535/", {false, "192.168.77.20", 65535, "/"}},
        {"ws://192.168.77.20:1/a", {false, "192.168.77.20", 1, "/a"}},
        {"ws://192.168.77.20:/", nullptr},
        {"ws://192.168.77.20:0/", nullptr},
        {"ws://192.168.77.20:007/", nullptr},
        {"ws://192.168.77.20:123456/", nullptr},
        {"ws://192.168.77.20:3000/a\tb", nullptr},
        {"ws://192.168.77.20:3000/\xc3\xa9", nullptr},
        {"ws://tv.local:3000/", nullptr},
        {"ws://192.168.077.20:3000/", nullptr},
        {"http://192.168.77.20:3000/", nullptr},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(parsed(url), expected) << url;
}

class TvWs : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
    }

    void start_tv(const json& script, bool secure) { tv_ = start_ws_peer(kTv, secure ? 3001 : 3000, script, secure); }
    json next_event() { return json::parse(tv_->read_line()); }

    static boost::asio::awaitable<json> exchange(std::string url) {
        auto connection = co_await tv_ws_open(url);
        if (!connection) co_return open_failure(connection.error());
        json seen;
        const json message = hello();
        auto sent = co_await tv_ws_send_json(**connection, message);
        seen["sent"] = sent.has_value();
        auto first = co_await tv_ws_next_json(**connection, Clock::now() + 3s);
        seen["first"] = outcome_of(first);
        auto second = co_await tv_ws_next_json(**connection, Clock::now() + 3s);
        seen["second"] = outcome_of(second);
        auto late = co_await tv_ws_next_json(**connection, Clock::now() - 1s);
        seen["past_deadline"] = late ? std::string("read") : late.error().detail;
        co_await tv_ws_close(std::move(*connection));
        co_return seen;
    }

    std::unique_ptr<test::Background> tv_;
};

const json kChattyScript = json::array({
    {{"recv", true}},
    {{"send", "not json"}},
    {{"ping", true}},
    {{"send_binary", "{\"binary\":true}"}},
    {{"send", " {\"type\":\"response\",\"id\":1} "}},
    {{"close", true}},
});

TEST_F(TvWs, PlainConnectionSkipsWhatIsNotJsonText) {
    start_tv(kChattyScript, false);
    const json seen = run(exchange("ws://192.168.77.20:3000"));
    EXPECT_EQ(seen["sent"], true);
    EXPECT_EQ(seen["first"], (json{{"type", "response"}, {"id", 1}}));
    EXPECT_EQ(seen["second"], (json{{"error", "connect"}, {"detail", "телевизор закрыл связь"}}));
    EXPECT_EQ(seen["past_deadline"], "телевизор не ответил вовремя");

    const json connected = next_event();
    EXPECT_EQ(connected["connected"], "/");
    EXPECT_FALSE(connected["headers"].contains("origin"));  // LG sets refuse upgrades that carry one
    EXPECT_EQ(next_event(), (json{{"received", "{\"id\":1,\"type\":\"hello\"}"}, {"text", true}}));
}

TEST_F(TvWs, SecureConnectionAcceptsASelfSignedCertificateForAnotherName) {
    start_tv(kChattyScript, true);
    const json seen = run(exchange("wss://192.168.77.20:3001/path"));
    EXPECT_EQ(seen["first"], (json{{"type", "response"}, {"id", 1}}));
    EXPECT_EQ(next_event()["connected"], "/path");
}

TEST_F(TvWs, ADroppedConnectionHasEnded) {
    start_tv(json::array({{{"recv", true}}, {{"drop", true}}}), false);
    const json seen = run(exchange("ws://192.168.77.20:3000"));
    EXPECT_EQ(seen["first"], (json{{"error", "connect"}, {"detail", "связь с телевизором прервана"}}));
}

TEST_F(TvWs, ASilentTelevisionTimesOutAtTheDeadline) {
    start_tv(json::array({{{"sleep", 30}}}), false);
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(
        context,
        []() -> boost::asio::awaitable<std::pair<std::expected<json, TvError>, Clock::duration>> {
            auto connection = co_await tv_ws_open("ws://192.168.77.20:3000");
            const auto start = Clock::now();
            auto next = co_await tv_ws_next_json(**connection, start + 1500ms);
            co_return std::pair{std::move(next), Clock::now() - start};
        }(),
        boost::asio::use_future);
    context.run();
    const auto [next, took] = future.get();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().code, TvErrorCode::timeout);
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 2 * 1500ms + 3s);  // only a hang breaks this
}

// A wait that runs out leaves the read under way: the connection can still be
// written to, and the next wait gets the message that came late.
TEST_F(TvWs, ADeadlineThatPassesLeavesTheConnectionUsable) {
    start_tv(json::array({{{"recv", true}}, {{"sleep", 1.5}}, {{"send", "{\"late\":true}"}}, {{"recv", true}},
                          {{"send", "{\"after\":true}"}}, {{"sleep", 30}}}),
             true);
    const json seen = run([]() -> boost::asio::awaitable<json> {
        auto connection = co_await tv_ws_open("wss://192.168.77.20:3001");
        if (!connection) co_return open_failure(connection.error());
        json seen;
        const json first = hello();
        co_await tv_ws_send_json(**connection, first);
        auto missed = co_await tv_ws_next_json(**connection, Clock::now() + 500ms);
        seen["missed"] = outcome_of(missed);
        auto late = co_await tv_ws_next_json(**connection, Clock::now() + 10s);
        seen["late"] = outcome_of(late);
        const json second = {{"second", true}};
        auto sent = co_await tv_ws_send_json(**connection, second);
        seen["sent"] = sent.has_value();
        auto after = co_await tv_ws_next_json(**connection, Clock::now() + 10s);
        seen["after"] = outcome_of(after);
        co_return seen;
    }());
    EXPECT_EQ(seen["missed"], (json{{"error", "timeout"}, {"detail", "телевизор не ответил вовремя"}}));
    EXPECT_EQ(seen["late"], (json{{"late", true}}));
    EXPECT_EQ(seen["sent"], true);
    EXPECT_EQ(seen["after"], (json{{"after", true}}));
}

TEST_F(TvWs, OpenFailures) {
    // Nothing listens: refused at once, with the system's own text.
    const auto refused = run(tv_ws_open("ws://192.168.77.20:3000"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, TvOpenFailureKind::refused);
    EXPECT_EQ(refused.error().refused_text, "Connection refused (os error 111)");
    EXPECT_FALSE(refused.error().text.empty());

    // Packets dropped: the 5-second limit, not the system's two minutes.
    test::make_silent("192.168.77.30");
    const auto start = Clock::now();
    const auto silent = run(tv_ws_open("wss://192.168.77.30:3001"));
    const auto took = Clock::now() - start;
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().kind, TvOpenFailureKind::timed_out);
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 2 * 5s + 3s);  // the system alone would retry for minutes
}

TEST_F(TvWs, APortThatAcceptsButNeverUpgradesTimesOut) {
    // A listener that never answers: TCP completes in the kernel, the TLS
    // handshake then waits; one limit covers it all.
    start_peers({{"listen", {{{"bind", "192.168.77.21"}, {"port", 3001}}}}});
    const auto start = Clock::now();
    const auto stalled = run(tv_ws_open("wss://192.168.77.21:3001"));
    ASSERT_FALSE(stalled.has_value());
    // lan_peers closes accepted connections at once: a TLS failure, early.
    EXPECT_NE(stalled.error().kind, TvOpenFailureKind::timed_out);
    EXPECT_LT(Clock::now() - start, 2 * 5s + 3s);
}

// A set that takes the connection and then says nothing, to the TLS
// handshake or to the upgrade: the one limit ends the attempt.
TEST_F(TvWs, AConnectionThatStaysSilentTimesOutAtTheLimit) {
    test::add_host("192.168.77.21");
    for (const char* url : {"wss://192.168.77.21:3001", "ws://192.168.77.21:3001"}) {
        SCOPED_TRACE(url);
        test::Background silent({"/usr/bin/python3", test::peer_script("printer_sink.py"), "stall", "192.168.77.21",
                                 "3001", dir_.string()});
        ASSERT_EQ(silent.read_line(), "ready");
        const auto start = Clock::now();
        const auto stalled = run(tv_ws_open(url));
        const auto took = Clock::now() - start;
        ASSERT_FALSE(stalled.has_value());
        EXPECT_EQ(stalled.error().kind, TvOpenFailureKind::timed_out);
        EXPECT_GE(took, kTvOpenLimit);
        EXPECT_LT(took, 2 * kTvOpenLimit + 3s);  // only a hang breaks this
    }
}

// Requests and answers are small; a message written after another must not
// wait for the set's delayed acknowledgement.
TEST_F(TvWs, ConnectionsTurnNaglesDelayOff) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure);
        start_tv(json::array({{{"sleep", 30}}}), secure);
        const bool no_delay = run([secure]() -> boost::asio::awaitable<bool> {
            auto connection = co_await tv_ws_open(secure ? "wss://192.168.77.20:3001" : "ws://192.168.77.20:3000");
            co_return connection && tv_ws_no_delay(**connection);
        }());
        EXPECT_TRUE(no_delay);
        tv_.reset();
    }
}

// A peer that counts TLS records: every message, small or up to a record's
// size, leaves as one.
TEST_F(TvWs, EachMessageLeavesAsOneTlsRecord) {
    start_tv(json::array({{{"echo", -1}}}), true);
    auto relay = start_tls_record_relay(kTv, 4001, 3001);
    const std::vector<std::size_t> sizes = {10, 3000, 12000};
    const json answers = run([&sizes]() -> boost::asio::awaitable<json> {
        auto connection = co_await tv_ws_open("wss://192.168.77.20:4001");
        if (!connection) co_return open_failure(connection.error());
        json answers = json::array();
        for (const std::size_t size : sizes) {
            const json message = {{"id", std::to_string(size)}, {"payload", std::string(size, 'k')}};
            co_await tv_ws_send_json(**connection, message);
            auto answer = co_await tv_ws_next_json(**connection, Clock::now() + 5s);
            answers.push_back(outcome_of(answer).value("id", ""));
        }
        co_return answers;  // dropped without a Close message: the last records are the messages
    }());
    EXPECT_EQ(answers, json::array({"10", "3000", "12000"}));
    // Records from the computer, in runs between the set's records.
    std::vector<int> runs;
    bool after_server = true;
    for (std::string line; !(line = relay->read_line()).empty();) {
        const json record = json::parse(line);
        if (record.contains("end")) break;
        if (record["from"] == "server") {
            after_server = true;
        } else if (record["type"] == 23) {
            if (after_server) runs.push_back(0);
            after_server = false;
            ++runs.back();
        }
    }
    ASSERT_GE(runs.size(), sizes.size());
    EXPECT_EQ(std::vector<int>(runs.end() - 3, runs.end()), (std::vector<int>{1, 1, 1}));
}

// Messages asked for while another write is going out leave together: one
// TCP write, still a record each, in the order they were asked for.
TEST_F(TvWs, MessagesQueuedTogetherLeaveInOneWriteARecordEach) {
    start_tv(json::array({{{"echo", -1}}}), true);
    auto relay = start_tls_record_relay(kTv, 4001, 3001);
    constexpr int kMessages = 6;
    const json answers = run([]() -> boost::asio::awaitable<json> {
        auto connection = co_await tv_ws_open("wss://192.168.77.20:4001");
        if (!connection) co_return open_failure(connection.error());
        TvConnection& open = **connection;
        const auto executor = co_await boost::asio::this_coro::executor;
        std::vector<std::future<bool>> sent;
        for (int i = 0; i < kMessages; ++i) {
            auto send_one = [&open, i]() -> boost::asio::awaitable<bool> {
                const json message = {{"id", std::to_string(i)}, {"payload", std::string(100 + i, 'k')}};
                co_return (co_await tv_ws_send_json(open, message)).has_value();
            };
            sent.push_back(boost::asio::co_spawn(executor, send_one, boost::asio::use_future));
        }
        json answers = json::array();
        for (int i = 0; i < kMessages; ++i) {
            auto answer = co_await tv_ws_next_json(open, Clock::now() + 5s);
            answers.push_back(outcome_of(answer).value("id", ""));
        }
        for (auto& one : sent) answers.push_back(one.get());
        co_return answers;
    }());
    json expected = json::array();
    for (int i = 0; i < kMessages; ++i) expected.push_back(std::to_string(i));
    for (int i = 0; i < kMessages; ++i) expected.push_back(true);
    EXPECT_EQ(answers, expected);
    // The computer's last application records are the messages: the first
    // goes at once, the rest queue behind it and follow in one read.
    std::vector<int> reads;
    for (std::string line; !(line = relay->read_line()).empty();) {
        const json record = json::parse(line);
        if (record.contains("end")) break;
        if (record["from"] == "client" && record["type"] == 23) reads.push_back(record["read"].get<int>());
    }
    ASSERT_GE(reads.size(), std::size_t{kMessages});
    EXPECT_LE(std::set<int>(reads.end() - kMessages, reads.end()).size(), 2u);
}

// What is too large to be a set's answer is skipped like noise, without
// being built; a large real answer still comes whole.
TEST_F(TvWs, MessagesOverTheLimitsAreSkippedAndLargeAnswersPass) {
    start_tv(json::array({{{"send_large", kTvMessageLimit + 1000}},
                          {{"send_values", kTvMessageValues + 10}},
                          {{"send_channels", 3000}},
                          {{"send", "{\"after\":true}"}},
                          {{"sleep", 30}}}),
             true);
    const json seen = run([]() -> boost::asio::awaitable<json> {
        auto connection = co_await tv_ws_open("wss://192.168.77.20:3001");
        if (!connection) co_return open_failure(connection.error());
        json seen;
        auto first = co_await tv_ws_next_json(**connection, Clock::now() + 20s);
        if (!first) co_return outcome_of(first);
        seen["first_id"] = first->value("id", "");
        seen["channels"] = (*first)["payload"]["channelList"].size();
        seen["last_channel"] = (*first)["payload"]["channelList"].back()["channelName"];
        auto second = co_await tv_ws_next_json(**connection, Clock::now() + 20s);
        seen["second"] = outcome_of(second);
        co_return seen;
    }());
    EXPECT_EQ(seen["first_id"], "channels");
    EXPECT_EQ(seen["channels"], 3000);
    EXPECT_EQ(seen["last_channel"], "Канал 2999");
    EXPECT_EQ(seen["second"], (json{{"after", true}}));
}

// An opening that runs out of time lets go of its connection with the
// answer: the set sees it end then, not a second later.
TEST_F(TvWs, AnOpeningThatTimesOutClosesItsConnectionAtOnce) {
    test::add_host("192.168.77.21");
    for (const char* url : {"wss://192.168.77.21:3001", "ws://192.168.77.21:3001"}) {
        SCOPED_TRACE(url);
        test::Background silent(
            {"/usr/bin/python3", test::peer_script("printer_sink.py"), "silent", "192.168.77.21", "3001"});
        ASSERT_EQ(silent.read_line(), "ready");
        // When the answer came, on the system's monotonic clock, as the peer's.
        const auto [timed_out, answered] = run([](std::string url) -> boost::asio::awaitable<std::pair<bool, double>> {
            const auto stalled = co_await tv_ws_open(url);
            const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
            co_return std::pair{!stalled && stalled.error().kind == TvOpenFailureKind::timed_out, now};
        }(url));
        EXPECT_TRUE(timed_out);
        EXPECT_EQ(silent.read_line(), "accepted");
        const std::string ended = silent.read_line();
        ASSERT_TRUE(ended.starts_with("ended ")) << ended;
        EXPECT_LT(std::stod(ended.substr(6)) - answered, 0.3);
    }
}

// A set that stops reading: once the socket's buffers are full, a write to
// it never ends by itself. The stuck send fails at the limit and closes the
// connection, and the sends queued behind it fail with it, each answered.
TEST_F(TvWs, SendsToASetThatStopsReadingFailAtTheLimit) {
    test::use_small_tcp_buffers();
    start_tv(json::array({{{"recv", true}}, {{"stop_reading", 1}}}), false);
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    const auto on_context = [&](auto awaitable) {
        return boost::asio::co_spawn(context, std::move(awaitable), boost::asio::use_future);
    };
    auto opened = on_context(tv_ws_open("ws://192.168.77.20:3000")).get();
    ASSERT_TRUE(opened.has_value());
    TvConnection& connection = **opened;
    EXPECT_TRUE(on_context(tv_ws_send_text(connection, "first")).get().has_value());
    EXPECT_TRUE(next_event().contains("connected"));
    EXPECT_EQ(next_event()["received"], "first");
    EXPECT_EQ(next_event(), (json{{"stopped_reading", 1}}));

    const std::string large(1 << 20, 'x');
    const auto start = Clock::now();
    std::vector<std::future<std::expected<void, TvError>>> sends;
    for (int i = 0; i < 3; ++i) sends.push_back(on_context(tv_ws_send_text(connection, large)));
    sends.push_back(on_context(tv_ws_send_text(connection, "small")));
    sends.push_back(on_context(tv_ws_send_ping(connection)));
    for (auto& send : sends) {
        const auto sent = send.get();
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().code, TvErrorCode::connect);
    }
    const auto took = Clock::now() - start;
    EXPECT_GE(took, kTvSendLimit);
    EXPECT_LT(took, 3 * kTvSendLimit);  // only a hang breaks this
    work.reset();
    runner.join();
}

}  // namespace
}  // namespace kelv::tv_ws_test
