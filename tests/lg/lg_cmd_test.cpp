#include "lg/lg_cmd.hpp"
#include "lg/lg_session.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lan/device_keeper.hpp"
#include "lib/config.hpp"
#include "shell/commands.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/page_calls.hpp"
#include "support/process.hpp"

namespace kelv::lg_cmd_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kTv = "192.168.77.20";

json send(const json& message) { return {{"send", message.dump()}}; }
json recv() { return {{"recv", true}}; }
json reply(const json& answer) { return {{"reply", answer}}; }
const json kRegistered = {{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "KEY"}}}};

// Greeting, system information, registration accepted at once.
json registered_then(json steps) {
    json all = json::array({recv(), send({{"type", "hello"}}), recv(), send({{"type", "response"}, {"id", "get_sys_info"}}),
                            recv(), send(kRegistered)});
    for (auto& step : steps) all.push_back(std::move(step));
    return all;
}

TEST(LgRequestId, IsMicrosecondsOfTheSystemClock) {
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string id = lg_request_id();
    ASSERT_TRUE(id.starts_with("req_"));
    const long long micros = std::stoll(id.substr(4));
    EXPECT_GE(micros, before);
    EXPECT_LT(micros, before + 60'000'000);
    // Requests share a session: ids made in one microsecond still differ.
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(lg_request_id());
    EXPECT_EQ(ids.size(), 1000u);
}

class LgCmd : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
        runtime_ = std::make_unique<Runtime>();  // after the namespace: its threads live there
        runtime_->lg_sessions.now = [this] { return std::chrono::steady_clock::now() + clock_offset_.load(); };
    }
    void TearDown() override {
        runtime_.reset();
        tv_.reset();
        LanNetworkTest::TearDown();
    }
    void start_tv(const json& steps) { tv_ = start_ws_peer(kTv, 3000, steps, false); }
    CommandResult cmd(const json& args) { return test::call(*runtime_, "lg_cmd", args); }
    static json args(std::string_view key, std::string_view uri, std::string_view payload) {
        return {{"host", " 192.168.77.20 "}, {"key", key}, {"uri", uri}, {"payload", payload}};
    }
    // What the set saw: connections and request messages, as far as it has told.
    std::pair<int, std::vector<json>> seen(std::size_t requests) {
        int connections = 0;
        std::vector<json> messages;
        while (messages.size() < requests) {
            const std::string line = tv_->read_line();
            if (line.empty()) break;
            const json event = json::parse(line);
            if (event.contains("connected")) ++connections;
            if (event.contains("received")) {
                json message = json::parse(event["received"].get<std::string>());
                if (message.value("type", "") == "request" && message.value("id", "") != "get_sys_info")
                    messages.push_back(std::move(message));
            }
        }
        return {connections, messages};
    }

    std::unique_ptr<Runtime> runtime_;
    // Read on the run-time's thread too (the sessions' keepers).
    std::atomic<std::chrono::seconds> clock_offset_{std::chrono::seconds(0)};
    std::unique_ptr<test::Background> tv_;
};

TEST_F(LgCmd, ChecksComeFirstAndTouchNothing) {
    struct Case {
        json args;
        std::string_view error;
    };
    const Case cases[] = {
        {{{"host", "tv.local"}, {"key", ""}, {"uri", ""}, {"payload", "{"}}, "некорректный адрес телевизора"},
        {args(" ", "ssap://audio/volumeUp", ""), "нужны ключ и команда"},
        {args("KEY", " \n", ""), "нужны ключ и команда"},
        {args("KEY", "ssap://x", "{not json"), "некорректные данные команды"},
        // Copying or writing it would recurse 300,000 times.
        {args("KEY", "ssap://x", std::string(300000, '[') + std::string(300000, ']')), "некорректные данные команды"},
        {{{"host", "192.168.77.20"}, {"key", "KEY"}, {"uri", "ssap://x"}},
         "invalid args `payload` for command `lg_cmd`: command lg_cmd missing required key payload"},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd(c.args).error(), c.error) << c.args;
}

TEST_F(LgCmd, OneConnectionWithinAMinuteThenANewOne) {
    start_tv(registered_then(json::array({
        reply({{"type", "response"}, {"payload", {{"returnValue", true}, {"volume", 7}}}}),
        send({{"type", "response"}, {"id", "subscription"}, {"payload", {{"pushed", true}}}}),
        reply({{"type", "response"}}),
        {{"sleep", 30}},
    })));
    EXPECT_EQ(*cmd(args("KEY", " ssap://audio/getVolume ", "")),
              json::parse(R"({"data":{"returnValue":true,"volume":7},"ok":true})"));
    clock_offset_ = 59s;
    EXPECT_EQ(*cmd(args("KEY", "ssap://audio/setVolume", " [1, 2] ")), json::parse(R"({"data":null,"ok":true})"));
    const auto [connections, requests] = seen(2);
    EXPECT_EQ(connections, 1);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["uri"], "ssap://audio/getVolume");
    EXPECT_FALSE(requests[0].contains("payload"));
    EXPECT_EQ(requests[1]["payload"], json::parse("[1,2]"));
    EXPECT_TRUE(requests[0]["id"].get<std::string>().starts_with("req_"));
}

// A kept session that can no longer be handed out closes once its reuse
// limit has passed, while the program runs; one that carries a
// subscription stays, whatever its idle time, and serves the next call.
TEST_F(LgCmd, PastItsReuseLimitASessionClosesUnlessItCarriesASubscription) {
    const json answer = {{"type", "response"}, {"payload", {{"returnValue", true}}}};
    for (const bool subscribed : {false, true}) {
        SCOPED_TRACE(subscribed ? "subscribed" : "idle");
        clock_offset_ = 0s;
        start_tv(registered_then(json::array({{{"serve", answer}}})));
        test::DrainedOutput events(*tv_);
        std::mutex lock;
        std::vector<json> messages;
        std::promise<CommandResult> ended;
        if (subscribed) {
            CommandCall call{"lg_subscribe", args("KEY", "ssap://audio/getVolume", ""),
                             Reply([&](CommandResult r) { ended.set_value(std::move(r)); })};
            call.caller = "test";
            call.id = 1;
            call.messages = [&](json message) {
                std::lock_guard guard(lock);
                messages.push_back(std::move(message));
            };
            page_call(*runtime_, kMainWindowLabel, start_page_address(), std::move(call));
            ASSERT_TRUE(events.wait_for([](std::string_view e) { return e.contains("subscribe"); }, 10s));
        } else {
            EXPECT_TRUE(cmd(args("KEY", "ssap://audio/volumeUp", "")).has_value());
        }
        clock_offset_ = kLgReuseLimit + 1s;
        // The keeper looks within kTvIdlePing; the window is loose for a
        // busy machine, and long for the kept case.
        const bool closed = events.wait_for([](std::string_view e) { return e.contains("connection_closed"); },
                                            3 * kTvIdlePing);
        EXPECT_EQ(closed, !subscribed);
        if (subscribed) {
            EXPECT_TRUE(cmd(args("KEY", "ssap://audio/volumeUp", "")).has_value());
            int connections = 0;
            events.wait_for([&](std::string_view e) { return e.contains("\"connected\"") && ++connections > 1; }, 1s);
            EXPECT_EQ(connections, 1);
            caller_ended(*runtime_, "test");
            EXPECT_EQ(*ended.get_future().get(), nullptr);
            std::lock_guard guard(lock);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0]["ok"], true);
        }
    }
}

// A run-time that ends with a subscription open, and one waiting to be made
// again, leaves nothing behind and answers each call.
TEST_F(LgCmd, ARunTimeEndsWithSubscriptionsOpen) {
    start_tv(registered_then(json::array({{{"serve", {{"type", "response"}, {"payload", 1}}}}})));
    test::DrainedOutput events(*tv_);
    std::vector<std::future<CommandResult>> ended;
    std::vector<std::promise<CommandResult>> answers(2);
    const std::string hosts[] = {std::string(kTv), "192.168.77.21"};  // the second has no set: it waits to retry
    for (int i = 0; i < 2; ++i) {
        ended.push_back(answers[static_cast<std::size_t>(i)].get_future());
        CommandCall call{"lg_subscribe",
                         {{"host", hosts[i]}, {"key", "KEY"}, {"uri", "ssap://audio/getVolume"}, {"payload", ""}},
                         Reply([&answers, i](CommandResult r) { answers[static_cast<std::size_t>(i)].set_value(std::move(r)); })};
        call.caller = "test";
        call.id = i;
        call.messages = [](json) {};
        page_call(*runtime_, kMainWindowLabel, start_page_address(), std::move(call));
    }
    ASSERT_TRUE(events.wait_for([](std::string_view e) { return e.contains("subscribe"); }, 10s));
    std::this_thread::sleep_for(500ms);
    runtime_.reset();
    for (auto& answer : ended) EXPECT_EQ(answer.get().error(), kReplyDropped);
}

TEST_F(LgCmd, AStaleSessionOrAnotherKeyOpensANewConnection) {
    start_tv(registered_then(json::array({reply({{"type", "response"}, {"payload", 1}}), {{"sleep", 30}}})));
    EXPECT_EQ((*cmd(args("KEY", "ssap://a", "")))["data"], 1);
    clock_offset_ = 60s;  // the limit itself: no longer reused
    EXPECT_EQ((*cmd(args("KEY", "ssap://a", "")))["data"], 1);
    EXPECT_EQ((*cmd(args("OTHER", "ssap://a", "null")))["data"], 1);
    const auto [connections, requests] = seen(3);
    EXPECT_EQ(connections, 3);
    EXPECT_FALSE(requests[2].contains("payload"));  // the text null: no payload
}

TEST_F(LgCmd, ACachedSessionThatDiedIsReopenedOnce) {
    start_tv(registered_then(json::array({reply({{"type", "response"}, {"payload", "first"}}), {{"drop", true}}})));
    EXPECT_EQ((*cmd(args("KEY", "ssap://a", "")))["data"], "first");
    // The set dropped the cached connection; the next command notices only
    // by its failed request, reopens and gets its answer.
    tv_.reset();
    start_tv(registered_then(json::array({reply({{"type", "response"}, {"payload", "second"}}), {{"sleep", 30}}})));
    EXPECT_EQ((*cmd(args("KEY", "ssap://a", "")))["data"], "second");
}

TEST_F(LgCmd, RefusalsAndSilence) {
    start_tv(registered_then(json::array({
        reply({{"type", "error"}}),
    })));
    EXPECT_EQ(*cmd(args("KEY", "ssap://a", "")), json::parse(R"({"detail":"ошибка телевизора","err":"error","ok":false})"));
    tv_.reset();
    start_tv(registered_then(json::array({
        reply({{"type", "error"}, {"error", "404 no such service"}}),
    })));
    EXPECT_EQ(*cmd(args("KEY", "ssap://a", "")),
              json::parse(R"({"detail":"404 no such service","err":"error","ok":false})"));
    tv_.reset();
    start_tv(registered_then(json::array({recv(), send({{"type", "response"}, {"id", "someone-else"}}), {{"sleep", 30}}})));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(*cmd(args("KEY", "ssap://a", "")),
              json::parse(R"({"detail":"телевизор не ответил вовремя","err":"timeout","ok":false})"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// Many commands at once against several sets: one answer each, sessions
// handed between tasks through the cache, and no thread added on the way.
TEST_F(LgCmd, ConcurrentCommandsEachGetOneAnswer) {
    constexpr int kSets = 5, kCommandsPerSet = 10;
    std::vector<std::unique_ptr<test::Background>> sets;
    for (int i = 0; i < kSets; ++i) {
        const std::string address = "192.168.77." + std::to_string(30 + i);
        test::add_host(address);
        sets.push_back(start_ws_peer(
            address, 3000, registered_then(json::array({{{"serve", {{"type", "response"}, {"payload", {{"set", i}}}}}}})),
            false));
    }
    runtime_->async.start_all();  // the event loops start with their first commands; started here
    const std::size_t threads_before = thread_count();
    std::vector<test::PageCall> calls;
    for (int i = 0; i < kSets * kCommandsPerSet; ++i)
        calls.push_back({"lg_cmd",
                         {{"host", "192.168.77." + std::to_string(30 + i % kSets)}, {"key", "KEY"}, {"uri", "ssap://x"}, {"payload", ""}}});
    const auto answers = test::concurrent_calls(*runtime_, calls);
    EXPECT_EQ(thread_count(), threads_before);
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], CommandResult(json{{"data", {{"set", i % kSets}}}, {"ok", true}})) << i;
    std::lock_guard guard(runtime_->lg_sessions.lock);
    EXPECT_EQ(runtime_->lg_sessions.entries.size(), static_cast<std::size_t>(kSets));
}

std::vector<test::PageCall> numbered_calls(int count) {
    std::vector<test::PageCall> calls;
    for (int i = 0; i < count; ++i)
        calls.push_back({"lg_cmd", {{"host", "192.168.77.20"}, {"key", "KEY"}, {"uri", "ssap://x"}, {"payload", json{{"n", i}}.dump()}}});
    return calls;
}

json echoed(int n) { return {{"data", {{"echo", {{"n", n}}}}}, {"ok", true}}; }

// Calls that come together share one connection, registered once; the set
// answers them out of order and each call still gets its own answer.
TEST_F(LgCmd, ConcurrentCallsShareOneConnectionAndGetTheirOwnAnswers) {
    constexpr int kCalls = 20;
    start_tv(registered_then(json::array({{{"echo_batch", kCalls}}})));
    const auto results = concurrent_calls(*runtime_, numbered_calls(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(results[i], CommandResult(echoed(i))) << i;
    const auto [connections, requests] = seen(kCalls);
    EXPECT_EQ(connections, 1);
    std::set<std::string> ids;
    for (const auto& request : requests) ids.insert(request["id"].get<std::string>());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

// The set drops a kept connection with calls in flight: each call is tried
// once more, all on one new connection, and answered.
TEST_F(LgCmd, ADropWithCallsInFlightRetriesEachOnceOnOneNewConnection) {
    constexpr int kCalls = 20;
    start_tv(registered_then(json::array({{{"echo", 1}}, {{"drop_after", 10}, {"connection", 1}}, {{"echo", -1}}})));
    EXPECT_EQ(cmd(numbered_calls(1)[0].args), CommandResult(echoed(0)));
    const auto results = concurrent_calls(*runtime_, numbered_calls(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(results[i], CommandResult(echoed(i))) << i;
    // The warm-up, ten read before the drop, then every call once more.
    const auto [connections, requests] = seen(1 + 10 + kCalls);
    EXPECT_EQ(connections, 2);
    std::map<int, int> sent;
    for (const auto& request : requests) ++sent[request["payload"]["n"].get<int>()];
    for (int i = 1; i < kCalls; ++i) EXPECT_LE(sent[i], 2) << i;
}

// Calls in flight together keep their own deadlines: one the set answers is
// not held up by one it never answers.
TEST_F(LgCmd, EachCallKeepsItsOwnDeadline) {
    start_tv(registered_then(json::array({recv(), {{"echo", -1}}})));
    const auto start = std::chrono::steady_clock::now();
    std::promise<CommandResult> ignored;
    page_call(*runtime_, "main", start_page_address(),
              CommandCall{"lg_cmd", args("KEY", "ssap://ignored", ""),
                          Reply([&](CommandResult r) { ignored.set_value(std::move(r)); })});
    const auto answered = concurrent_calls(*runtime_, numbered_calls(1));
    EXPECT_EQ(answered[0], CommandResult(echoed(0)));
    const auto answered_after = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(*ignored.get_future().get(),
              json::parse(R"({"detail":"телевизор не ответил вовремя","err":"timeout","ok":false})"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_LT(answered_after, 9s);
}

// The set stops reading its first connection while large requests go out:
// every call is answered (no send waits past its limit, none behind another
// forever), and the next call works on a new connection.
TEST_F(LgCmd, ASetThatStopsReadingAnswersEveryCallAndTheNextWorks) {
    test::use_small_tcp_buffers();
    start_tv(registered_then(json::array({{{"stop_reading", 1}}, {{"echo", -1}}})));
    std::vector<test::PageCall> calls;
    const std::string large = json{{"x", std::string(1 << 20, 'x')}}.dump();
    for (int i = 0; i < 6; ++i)
        calls.push_back({"lg_cmd", {{"host", "192.168.77.20"}, {"key", "KEY"}, {"uri", "ssap://x"}, {"payload", large}}});
    calls.push_back(numbered_calls(1)[0]);
    const auto start = std::chrono::steady_clock::now();
    const auto answers = test::concurrent_calls(*runtime_, calls);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kTvSendLimit);
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ((*answer)["err"], "connect") << *answer;
    }
    EXPECT_EQ(cmd(numbered_calls(1)[0].args), CommandResult(echoed(0)));
}

// The set fails at each step of a call on a new session (its greeting, its
// system information, the registration, the request) in each way: it drops
// the connection, sends garbage and drops, stays silent, or stops reading.
// Each call is answered with an error object, not before that step's limit
// when the set gives no answer, leaves no connection open, and the next call
// to the set works.
struct StepFault {
    std::string_view name;
    json steps;  // what the set does in place of that step's answer
    // How long a call waits at least at each step, when the set gives no answer.
    std::optional<std::array<std::chrono::seconds, 4>> waits = std::nullopt;
    // The call's request: a large one fills the buffers of a set that stops
    // reading, so that its send is what waits.
    std::size_t request_bytes = 0;
};

// How a fault matrix reaches the set: in this process, or through kelv-cli
// (the Windows program under wine too).
struct StepFaultRoad {
    std::function<void(const json&)> start;          // the set, with this script
    std::function<CommandResult(std::size_t)> call;  // one call, with a request of that many bytes
    std::function<void()> expect_nothing_kept;       // after a call that failed
    std::function<void()> forget;                    // before the next case
    std::chrono::seconds slack{0};                   // added to the hang guard
};

void expect_each_step_fault_is_answered(const StepFault& fault, const StepFaultRoad& road) {
    const json good = json::array({recv(), send({{"type", "hello"}}), recv(),
                                   send({{"type", "response"}, {"id", "get_sys_info"}}), recv(), send(kRegistered)});
    for (std::size_t step = 0; step < 4; ++step) {
        SCOPED_TRACE(std::string(fault.name) + " at step " + std::to_string(step));
        json script = json::array();
        for (std::size_t i = 0; i < 2 * step && i < good.size(); ++i) script.push_back(good[i]);
        for (const auto& action : fault.steps) script.push_back(action);
        road.start(script);
        const auto started = std::chrono::steady_clock::now();
        const auto answer = road.call(fault.request_bytes);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ((*answer)["ok"], false) << *answer;
        if (fault.waits) {
            EXPECT_GE(took, (*fault.waits)[step]);
        }
        // hang guard
        EXPECT_LT(took, 2 * (kLgHelloLimit + kLgSystemInfoLimit + kLgRegisterLimit + kLgAnswerWait) + road.slack);
        road.expect_nothing_kept();
        road.start(registered_then(json::array({{{"echo", -1}}})));
        EXPECT_EQ(road.call(0), CommandResult(echoed(0)));
        road.forget();
    }
}

json numbered_args(std::size_t request_bytes) {
    auto args = numbered_calls(1)[0].args;
    if (request_bytes > 0) args["payload"] = json{{"n", 0}, {"x", std::string(request_bytes, 'x')}}.dump();
    return args;
}

class LgCmdStepFaults : public LgCmd {
protected:
    void run_faults(std::initializer_list<StepFault> faults) {
        std::size_t before = 0;
        const StepFaultRoad road{
            .start =
                [this](const json& script) {
                    tv_.reset();
                    start_tv(script);
                },
            .call =
                [this, &before](std::size_t request_bytes) {
                    before = test::open_descriptors();
                    return cmd(numbered_args(request_bytes));
                },
            .expect_nothing_kept =
                [this, &before] {
                    EXPECT_LE(test::open_descriptors(), before);
                    std::lock_guard guard(runtime_->lg_sessions.lock);
                    EXPECT_TRUE(runtime_->lg_sessions.entries.empty());
                },
            .forget =
                [this] {
                    std::lock_guard guard(runtime_->lg_sessions.lock);
                    runtime_->lg_sessions.entries.clear();  // the next case opens its own session
                },
        };
        // A call that works first: the run-time's threads and its reactor's
        // descriptors, before anything is counted.
        road.start(registered_then(json::array({{{"echo", -1}}})));
        ASSERT_EQ(road.call(0), CommandResult(echoed(0)));
        road.forget();
        for (const auto& fault : faults) expect_each_step_fault_is_answered(fault, road);
    }
};

// The same through kelv-cli, a process per call: what it keeps ends with it.
class LgCmdStepFaultsCli : public LgCmd {
protected:
    void run_faults(std::initializer_list<StepFault> faults) {
        const StepFaultRoad road{
            .start =
                [this](const json& script) {
                    tv_.reset();
                    start_tv(script);
                },
            // A line on standard input: a large request does not fit on a command line.
            .call = [](std::size_t request_bytes) -> CommandResult {
                const auto argv = test::kelv_cli_lines_command();
                const auto line = json{{"id", 1}, {"command", "lg_cmd"}, {"args", numbered_args(request_bytes)}}.dump();
                const auto result = test::run_process(argv, line + "\n");
                if (result.exit_code != 0 || result.out.empty()) return std::unexpected(result.err);
                const json answer = json::parse(result.out);
                if (answer.contains("error")) return std::unexpected(answer["error"].get<std::string>());
                return answer["result"];
            },
            .expect_nothing_kept = [] {},
            .forget = [] {},
            .slack = test::cli_slack(0s),
        };
        for (const auto& fault : faults) expect_each_step_fault_is_answered(fault, road);
    }
};

const StepFault kDrop{"drop", json::array({recv(), {{"drop", true}}})};
const StepFault kGarbage{"garbage", json::array({recv(), {{"send", "garbage {"}}, {{"send_binary", "\x01\x02"}}, {{"drop", true}}})};
const StepFault kSilent{"silent", json::array({recv(), {{"sleep", 60}}}),
                        std::array{kLgHelloLimit, kLgSystemInfoLimit, kLgRegisterLimit, kLgAnswerWait}};
// The set stops reading before the step's message: the greeting, the system
// information and the registration are small and wait for their answers; the
// large request cannot all be written and fails at the send limit.
const StepFault kStoppedReading{"stopped reading", json::array({{{"stop_reading", 1}}}),
                                std::array{kLgHelloLimit, kLgSystemInfoLimit, kLgRegisterLimit, kTvSendLimit}, 1 << 20};

TEST_F(LgCmdStepFaults, DropsAndGarbage) { run_faults({kDrop, kGarbage}); }

TEST_F(LgCmdStepFaults, Silence) { run_faults({kSilent}); }

TEST_F(LgCmdStepFaults, StoppedReading) {
    test::use_small_tcp_buffers();
    run_faults({kStoppedReading});
}

TEST_F(LgCmdStepFaultsCli, DropsAndGarbage) { run_faults({kDrop, kGarbage}); }

TEST_F(LgCmdStepFaultsCli, Silence) { run_faults({kSilent}); }

TEST_F(LgCmdStepFaultsCli, StoppedReading) {
    test::use_small_tcp_buffers();
    // Under wine a small request: a socket closed there while a send is
    // blocked sometimes leaves the program stuck (see
    // docs/windows-checklist.md). It fits the buffers and waits for its
    // answer instead.
    StepFault fault = kStoppedReading;
    if (test::cli_under_wine()) fault.request_bytes = 0;
    run_faults({fault});
}

}  // namespace
}  // namespace kelv::lg_cmd_test
