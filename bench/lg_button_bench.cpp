// A warm lg_button press, from the page call to the frame reported by the
// television simulator (tests/peers/ws_peer.py), beside the same frame sent
// bare on an open pointer socket of the simulator and reported the same way;
// and, for scale, the simulator's bare request echo. The first ratio is what
// the command layer and the session cache add to a press.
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
#include "lg/lg_button.hpp"
#include "lib/config.hpp"
#include "shell/commands.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace test = kelv::test;

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Reads the set's reports up to the next frame on a pointer socket.
void wait_for_frame(test::Background& set) {
    for (std::string line; !(line = set.read_line()).empty();)
        if (json::parse(line).contains("pointer")) return;
    std::exit(1);
}

template <class Awaitable>
auto run(boost::asio::io_context& context, Awaitable awaitable) {
    auto future = boost::asio::co_spawn(context, std::move(awaitable), boost::asio::use_future);
    context.restart();
    context.run();
    return future.get();
}

boost::asio::awaitable<kelv::TvConnectionPtr> open(std::string url) {
    auto connection = co_await kelv::tv_ws_open(std::move(url));
    if (!connection) std::exit(1);
    co_return std::move(*connection);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    test::enter_private_network();
    test::add_host("192.168.77.20");
    test::add_host("192.168.77.21");
    const auto dir = std::filesystem::temp_directory_path() / "kelv-lg-button-bench";
    std::filesystem::create_directories(dir);
    const json lg = kelv::bench::lg_registered_then({{"lg", json::object()}});
    auto set = kelv::bench::start_ws_set("192.168.77.20", lg, (dir / "lg.json").string());
    auto bare = kelv::bench::start_ws_set("192.168.77.21", lg, (dir / "bare.json").string());

    kelv::Runtime runtime;
    boost::asio::io_context context;
    auto pointer = run(context, open("ws://192.168.77.21:3000/resources/1/netinput.pointer.sock"));
    auto echo = run(context, open("ws://192.168.77.21:3000/"));
    const json args = {{"host", "192.168.77.20"}, {"key", "KEY"}, {"name", "ENTER"}};
    const std::string frame = kelv::lg_button_frame("ENTER");
    const json request = {{"id", "req_1"}, {"type", "request"}, {"uri", "ssap://audio/getVolume"}};
    // Round by round, side by side, so that the machine's load falls on all three alike.
    std::vector<double> presses, frames, echoes;
    for (int i = 0; i <= rounds; ++i) {
        std::promise<kelv::CommandResult> answer;
        auto start = Clock::now();
        kelv::page_call(runtime, "main", kelv::start_page_address(),
                        kelv::CommandCall{"lg_button", args, kelv::Reply([&](kelv::CommandResult r) { answer.set_value(std::move(r)); })});
        const auto result = answer.get_future().get();
        if (!result || !(*result)["ok"].get<bool>()) return 1;
        wait_for_frame(*set);
        if (i == 0) continue;  // the first press opens the session and the socket
        presses.push_back(micros_since(start));

        start = Clock::now();
        if (!run(context, kelv::tv_ws_send_text(*pointer, frame))) return 1;
        wait_for_frame(*bare);
        frames.push_back(micros_since(start));

        start = Clock::now();
        run(context, kelv::tv_ws_send_json(*echo, request));
        run(context, kelv::tv_ws_next_json(*echo, Clock::now() + std::chrono::seconds(5)));
        echoes.push_back(micros_since(start));
    }
    std::filesystem::remove_all(dir);

    const double p = kelv::bench::median(presses), f = kelv::bench::median(frames), e = kelv::bench::median(echoes);
    std::printf("LG button press, page call to the frame at the simulator, median of %d:\n", rounds);
    std::printf("  bare frame on an open pointer socket %8.1f us  (baseline)\n", f);
    std::printf("  warm lg_button through the commands  %8.1f us  ratio %.2f\n", p, p / f);
    std::printf("  simulator's bare request echo        %8.1f us  (press against it: ratio %.2f)\n", e, p / e);
    return 0;
}
