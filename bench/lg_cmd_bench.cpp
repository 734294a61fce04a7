// A warm lg_cmd round trip through the command layer against the television
// simulator (tests/peers/ws_peer.py), beside the simulator's own round trip
// for a bare WebSocket echo of the same kind of message: the ratio is what
// the command layer, the session cache and the answer matching add.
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
#include "shell/commands.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace test = kelv::test;

// The baseline: one connection, opened before the first clock reading, carries all rounds. Each
// reply is awaited before the next send, so one request is in flight at a time, and the 5-second
// deadline starts anew each round.
boost::asio::awaitable<std::vector<double>> echo_rounds(int rounds) {
    auto connection = co_await kelv::tv_ws_open("ws://192.168.77.21:3000");
    std::vector<double> times;
    const json request = {{"id", "req_1"}, {"type", "request"}, {"uri", "ssap://audio/getVolume"}};
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        co_await kelv::tv_ws_send_json(**connection, request);
        co_await kelv::tv_ws_next_json(**connection, Clock::now() + std::chrono::seconds(5));
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    co_return times;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    // Order matters here: the private network first, then the addresses in it, then the simulators
    // that listen on them.
    test::enter_private_network();
    test::add_host("192.168.77.20");
    test::add_host("192.168.77.21");
    const auto dir = std::filesystem::temp_directory_path() / "kelv-lg-cmd-bench";
    std::filesystem::create_directories(dir);
    // The step both simulators end on: after registration for the command's set, and as the whole
    // script for the echo. Both therefore answer from the same payload, and the ratio reflects the
    // client side.
    const json serve = {{"serve", {{"type", "response"}, {"payload", {{"volume", 7}}}}}};
    const json registered = kelv::bench::lg_registered_then(serve);
    auto lg = kelv::bench::start_ws_set("192.168.77.20", registered, (dir / "lg.json").string());
    auto echo = kelv::bench::start_ws_set("192.168.77.21", json::array({serve}), (dir / "echo.json").string());

    kelv::Runtime runtime;
    // The key has to equal the client-key that lg_registered_then puts into the script.
    const json args = {{"host", "192.168.77.20"}, {"key", "KEY"}, {"uri", "ssap://audio/getVolume"}, {"payload", ""}};
    std::vector<double> commands;
    // Runs rounds + 1 times and drops pass 0, which opens the session: 300 rounds make 301 calls
    // and 300 times, as many as the echo records.
    for (int i = 0; i <= rounds; ++i) {
        // A promise can be fulfilled once, so each pass needs its own. The reply refers to it by
        // reference, so the pass must not end before the answer has arrived; the blocking get()
        // below sees to that.
        std::promise<kelv::CommandResult> answer;
        const auto start = Clock::now();
        kelv::page_call(runtime, "main", kelv::start_page_address(),
                        kelv::CommandCall{"lg_cmd", args, kelv::Reply([&](kelv::CommandResult r) { answer.set_value(std::move(r)); })});
        // Checks that the command succeeded, not what the set answered. The clock is read after
        // this wait, so waking the main thread is part of the measured time.
        if (!answer.get_future().get()) return 1;
        if (i > 0) commands.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());  // 0 opens
    }

    // The echo starts after the last command has been answered, so the two never compete. The main
    // thread drives this context itself, without the runtime.
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, echo_rounds(rounds), boost::asio::use_future);
    context.run();
    const auto echoes = future.get();
    std::filesystem::remove_all(dir);

    // With 300 times the median is the 151st smallest. Medians of 150 us for the command and 100
    // us for the echo would print ratio 1.50.
    const double c = kelv::bench::median(commands), e = kelv::bench::median(echoes);
    std::printf("LG request round trip, median of %d:\n", rounds);
    std::printf("  simulator's bare WebSocket echo    %8.1f us  (baseline)\n", e);
    std::printf("  warm lg_cmd through the commands   %8.1f us  ratio %.2f\n", c, c / e);
    return 0;
}
