#include "shell/cli_lines.hpp"

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "lg/lg_session.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"

namespace kelv::cli_lines_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(CliLines, ACallPerLineOrWhyNot) {
    const auto call = cli_line_call(R"( {"id":{"n":[1]},"command":"sam_cmd","args":{"host":"x"}} )");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->id, (json{{"n", {1}}}));
    EXPECT_EQ(call->command, "sam_cmd");
    EXPECT_EQ(call->args, (json{{"host", "x"}}));
    EXPECT_TRUE(cli_line_call(R"({"id":null,"command":"lg_find"})")->args.is_null());

    const std::pair<std::string_view, std::string_view> bad[] = {
        {"not json", "the line is not JSON"},
        {R"({"id":1,"command":"lg_find"} x)", "the line is not JSON"},
        {R"([1,"lg_find"])", "a call is a JSON object"},
        {R"({"command":"lg_find"})", "the call has no \"id\""},
        {R"({"id":1})", "the call has no \"command\" text"},
        {R"({"id":1,"command":5})", "the call has no \"command\" text"},
        {R"({"id":1,"command":"lg_pair","args":"192.168.1.5"})", "\"args\" must be a JSON object"},
        {std::string_view("{\"id\":1,\"command\":\"lg_find\"}\0{\"id\":2}", 37), "the line is not JSON"},
    };
    for (const auto& [line, reason] : bad) EXPECT_EQ(cli_line_call(line).error(), reason) << line;

    EXPECT_EQ(cli_line_answer("a", json{{"ok", true}}), R"({"id":"a","result":{"ok":true}})");
    EXPECT_EQ(cli_line_answer(nullptr, std::unexpected(std::string("нет"))), R"({"error":"нет","id":null})");
    // The same bytes a whole document would give: members in byte order,
    // bytes that are not UTF-8 replaced.
    const json nested = {{"ok", true}, {"data", {{"z", 1}, {"a", {1, "x"}}}}};
    EXPECT_EQ(cli_line_answer(json::array({1, "b"}), nested),
              json_text({{"id", json::array({1, "b"})}, {"result", nested}}));
    EXPECT_EQ(cli_line_answer(7, std::unexpected(std::string("bad \xff byte"))),
              "{\"error\":\"bad \xEF\xBF\xBD byte\",\"id\":7}");
}

constexpr std::string_view kTv = "192.168.77.40";

class CliLinesNetwork : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
    }
};

std::string press_line(int id, std::string_view key_name) {
    return json{{"id", id},
                {"command", "sam_cmd"},
                {"args", {{"host", kTv}, {"key", "K"}, {"cmd", json{{"key", key_name}}.dump()}}}}
        .dump();
}

// One process keeps its channels between calls: the second press, three
// seconds later (before the channel's first idle ping), goes on the same
// channel without a ping.
TEST_F(CliLinesNetwork, CallsShareTheRunTimeAndAnswersComeAsTheyAreReady) {
    const json admit = {{"event", {{"event", "ms.channel.connect"}, {"data", json::object()}}}};
    auto tv = start_sam_peer(kTv, {{"wss", "channel"}, {"channels", {{admit}}}});
    test::make_silent("192.168.77.99");  // an LG pairing there waits out both ports
    const auto argv = test::kelv_cli_lines_command();
    test::Background cli(argv, test::Background::Input::pipe);

    cli.write_line(press_line(1, "KEY_1"));
    EXPECT_EQ(cli.read_line(), R"({"id":1,"result":{"data":{},"ok":true}})");
    std::this_thread::sleep_for(3s);
    // A slow call does not hold back a quick one behind it, and a line that
    // is not a call is answered and skipped.
    cli.write_line(R"({"id":"slow","command":"lg_pair","args":{"host":"192.168.77.99"}})");
    cli.write_line("[]");
    cli.write_line(press_line(2, "KEY_2"));
    cli.close_input();
    std::vector<std::string> lines;
    for (std::string line; !(line = cli.read_line()).empty();) lines.push_back(line);
    EXPECT_EQ(cli.wait(), 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"error":"a call is a JSON object","id":null})");
    EXPECT_EQ(lines[1], R"({"id":2,"result":{"data":{},"ok":true}})");
    // The end of input waits for the slow call.
    EXPECT_EQ(lines[2], R"({"id":"slow","result":{"detail":"wss: timeout; ws: timeout","err":"connect","ok":false}})");

    std::vector<json> events;
    for (std::string line; events.size() < 3 && !(line = tv->read_line()).empty();) {
        json event = json::parse(line);
        if (event.contains("connected") || event.contains("received") || event.contains("ping"))
            events.push_back(std::move(event));
    }
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].contains("connected"));
    EXPECT_EQ(events[1]["conn"], 0);
    EXPECT_EQ(events[2]["conn"], 0);
    EXPECT_TRUE(events[2].contains("received"));  // no ping before the second press
}

// A set on the network that sends JSON texts of 15 MB, one after another:
// kelv-cli's memory stays bounded, another set's calls answer meanwhile, and
// the pairing with the flooding set ends within its own limit.
class TvFlood : public test::LanNetworkTest {};

std::size_t peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    return 0;
}

TEST_F(TvFlood, HugeTextsCostNeitherMemoryNorOtherSetsTime) {
    constexpr std::string_view kFlooding = "192.168.77.21", kQuiet = "192.168.77.22";
    test::add_host(kFlooding);
    test::add_host(kQuiet);
    auto flooding = start_ws_peer(kFlooding, 3001,
                                  json::array({{{"recv", true}}, {{"flood", 15'000'000}, {"times", 40}}, {{"sleep", 30}}}),
                                  true);
    auto quiet = start_ws_peer(kQuiet, 3001, json::array({{{"lg_set", true}}}), true);
    // The sanitizer's quarantine would keep freed buffers resident; what is
    // measured is what the program holds.
    test::Background cli({"/usr/bin/env", "ASAN_OPTIONS=quarantine_size_mb=8", test::kelv_cli_path(), "--lines"},
                         test::Background::Input::pipe);

    const auto start = std::chrono::steady_clock::now();
    cli.write_line(json{{"id", "pair"}, {"command", "lg_pair"}, {"args", {{"host", kFlooding}}}}.dump());
    std::optional<json> paired;
    std::chrono::steady_clock::duration pair_took{}, slowest_call{};
    int calls = 0;
    while (!paired || calls < 10) {
        const auto sent = std::chrono::steady_clock::now();
        cli.write_line(json{{"id", calls},
                            {"command", "lg_cmd"},
                            {"args", {{"host", kQuiet}, {"key", "KEY"}, {"uri", "ssap://x"}, {"payload", ""}}}}
                           .dump());
        for (;;) {
            const std::string line = cli.read_line();
            ASSERT_FALSE(line.empty());
            const json answer = json::parse(line);
            if (answer["id"] == "pair") {
                paired = answer;
                pair_took = std::chrono::steady_clock::now() - start;
                continue;
            }
            ASSERT_EQ(answer["id"], calls) << line;
            EXPECT_EQ(answer["result"]["ok"], true) << line;
            if (calls > 0) slowest_call = std::max(slowest_call, std::chrono::steady_clock::now() - sent);
            break;
        }
        ++calls;
        // Paced: the quiet set's report of what it received is read only at
        // the end, and a full pipe would stop it.
        std::this_thread::sleep_for(100ms);
    }
    const std::size_t peak = peak_resident_kib(cli.pid());
    cli.close_input();
    EXPECT_EQ(cli.wait(), 0);

    // The greeting never comes: the pairing ends at the greeting's limit.
    EXPECT_EQ((*paired)["result"]["err"], "timeout") << *paired;
    EXPECT_LT(pair_took, kLgHelloLimit + 4s);
    EXPECT_LT(slowest_call, 2s);  // a warm call; only a stall of the event thread breaks this
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 200u * 1024) << "peak resident KiB";
}

}  // namespace
}  // namespace kelv::cli_lines_test
