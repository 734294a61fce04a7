// Samsung key presses through the command layer against the television
// simulator (tests/peers/sam_peer.py), each beside a baseline on the same
// simulator:
// - warm: from the page call to the frame's arrival at the simulator, beside
//   a bare send of the same frame on an open channel (arrival at the
//   simulator as well): what the command layer and the channel cache add;
// - cold (a new channel each time, with the set's connect event): until the
//   answer, beside a bare TLS WebSocket open that waits for the same event.
// Arrival times are the simulator's monotonic clock, the same clock as ours.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "lan/tv_ws.hpp"
#include "lib/config.hpp"
#include "samsung/sam_cmd.hpp"
#include "samsung/sam_pair.hpp"
#include "shell/commands.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace test = kelv::test;

constexpr std::string_view kSet = "192.168.77.40";

double seconds_now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// The simulator's time of the next frame it receives, in seconds.
double next_arrival(test::Background& set) {
    for (std::string line; !(line = set.read_line()).empty();) {
        const json event = json::parse(line);
        if (event.contains("received")) return event["t"].get<double>();
    }
    std::exit(1);
}

kelv::CommandResult press(kelv::Runtime& runtime, std::string_view key, std::string_view name) {
    std::promise<kelv::CommandResult> answer;
    kelv::page_call(runtime, "main", kelv::start_page_address(),
                    kelv::CommandCall{"sam_cmd",
                                      {{"host", kSet}, {"key", key}, {"cmd", json{{"key", name}}.dump()}},
                                      kelv::Reply([&](kelv::CommandResult r) { answer.set_value(std::move(r)); })});
    return answer.get_future().get();
}

template <class Awaitable>
auto run(Awaitable awaitable) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(awaitable), boost::asio::use_future);
    context.run();
    return future.get();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    const int cold_rounds = std::max(rounds / 10, 5);
    test::enter_private_network();
    test::add_host("192.168.77.10");
    test::add_host(std::string(kSet));
    const auto dir = std::filesystem::temp_directory_path() / "kelv-sam-cmd-bench";
    std::filesystem::create_directories(dir);
    test::must_run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=samsungtv -keyout " +
                   (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string());
    const json config = {{"wss", "channel"},
                         {"channels", {{{{"event", {{"event", "ms.channel.connect"}, {"data", json::object()}}}}}}}};
    std::ofstream(dir / "set.json") << config.dump();
    test::Background set({"/usr/bin/python3", test::peer_script("sam_peer.py"), std::string(kSet),
                          (dir / "set.json").string(), (dir / "cert.pem").string(), (dir / "key.pem").string()});
    if (set.read_line() != "ready") return 1;

    const std::string message = kelv::sam_key_message("KEY_VOLUP");
    std::vector<double> warm, bare, cold, bare_open;
    {
        kelv::Runtime runtime;
        if (!press(runtime, "K", "KEY_VOLUP")) return 1;  // opens the channel
        next_arrival(set);
        for (int i = 0; i < rounds; ++i) {
            const double start = seconds_now();
            if (!press(runtime, "K", "KEY_VOLUP")) return 1;
            warm.push_back((next_arrival(set) - start) * 1e6);
        }
        for (int i = 0; i < cold_rounds; ++i) {
            const auto start = Clock::now();
            // Another token each time: a new channel, the old one closed.
            if (!press(runtime, "cold" + std::to_string(i), "KEY_VOLUP")) return 1;
            cold.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            next_arrival(set);
        }
    }

    const std::string url = "wss://" + std::string(kSet) + ":8002" + kelv::sam_channel_path("K");
    bare = run([&]() -> boost::asio::awaitable<std::vector<double>> {
        std::vector<double> times;
        auto channel = co_await kelv::tv_ws_open(url);
        if (!channel) std::exit(1);
        co_await kelv::tv_ws_next_json(**channel, Clock::now() + std::chrono::seconds(5));
        for (int i = 0; i < rounds; ++i) {
            const double start = seconds_now();
            co_await kelv::tv_ws_send_text(**channel, message);
            times.push_back((next_arrival(set) - start) * 1e6);
        }
        co_return times;
    }());
    bare_open = run([&]() -> boost::asio::awaitable<std::vector<double>> {
        std::vector<double> times;
        for (int i = 0; i < cold_rounds; ++i) {
            const auto start = Clock::now();
            auto channel = co_await kelv::tv_ws_open(url);
            if (!channel) std::exit(1);
            co_await kelv::tv_ws_next_json(**channel, Clock::now() + std::chrono::seconds(5));
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        co_return times;
    }());
    std::filesystem::remove_all(dir);

    const double w = kelv::bench::median(warm), b = kelv::bench::median(bare), c = kelv::bench::median(cold), o = kelv::bench::median(bare_open);
    std::printf("Samsung key press, medians (%d warm, %d cold):\n", rounds, cold_rounds);
    std::printf("  bare send on an open channel, to arrival     %9.1f us  (baseline)\n", b);
    std::printf("  warm sam_cmd key press, page call to arrival %9.1f us  ratio %.2f\n", w, w / b);
    std::printf("  bare TLS WebSocket open + connect event      %9.1f us  (baseline)\n", o);
    std::printf("  cold sam_cmd key press (new channel)         %9.1f us  ratio %.2f\n", c, c / o);
    return 0;
}
