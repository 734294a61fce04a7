// Discovery timings in a private network, against peers that are not our
// code: the SSDP search beside its 3-second window, a /24 of silent hosts
// beside the 2.4-second floor that 64-host batches of two 300 ms probes set,
// and lg_find with answering sets beside 3 s + 2 s. Prints medians and ratios.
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
#include "lan/ssdp.hpp"
#include "lg/lg_find.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Takes a function that makes the coroutine, not a coroutine, so every call starts a new one on
// its own io_context. The clock runs from the spawn to after future.get(), which also rethrows
// whatever the coroutine threw and so ends the benchmark.
template <class Awaitable>
double run_ms(Awaitable (*start)()) {
    boost::asio::io_context context;
    const auto begin = Clock::now();
    auto future = boost::asio::co_spawn(context, start(), boost::asio::use_future);
    // run() returns once the context has no work left, so the time also covers anything still
    // pending on it after the coroutine has its result.
    context.run();
    future.get();
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// These wrappers take no arguments so that each one fits the function pointer run_ms expects.
// run_ms drops their results, an error included: only the time is kept.
boost::asio::awaitable<std::expected<std::vector<kelv::SsdpFound>, std::string>> search() {
    return kelv::ssdp_search(kelv::kLgSearchRequest, kelv::lg_ssdp_rule);
}
boost::asio::awaitable<std::vector<kelv::ScanFound>> scan() { return kelv::lan_port_scan({3001, 3000}); }
boost::asio::awaitable<kelv::CommandResult> find() { return kelv::lg_find(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    namespace test = kelv::test;
    test::enter_private_network();
    test::add_host("192.168.77.10");
    test::enable_multicast("192.168.77.10");
    test::route_lan("192.168.77.10");
    // The list names the same three addresses that the loop below gives to the answering sets;
    // change both together.
    test::make_subnet_silent("192.168.77.0/24", {"192.168.77.20", "192.168.77.21", "192.168.77.22"});

    json ssdp = json::array(), http = json::array();
    for (const int host : {20, 21, 22}) {
        const std::string address = "192.168.77." + std::to_string(host);
        test::add_host(address);
        // LOCATION leads to port 1411 of the replying address, where the http entry below serves
        // the friendlyName page; the two ports have to agree.
        ssdp.push_back({{"from", address},
                        {"reply", "HTTP/1.1 200 OK\r\nSERVER: WebOS/4.1.0\r\nLOCATION: http://" + address + ":1411/\r\n\r\n"}});
        http.push_back({{"bind", address}, {"port", 1411}, {"body", "<friendlyName>TV " + address + "</friendlyName>"}});
    }
    const auto dir = std::filesystem::temp_directory_path() / "kelv-discovery-bench";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // peers start and read it.
    std::ofstream(dir / "peers.json") << json{{"ssdp", ssdp}, {"http", http}}.dump();
    test::Background peers({"/usr/bin/python3", test::peer_script("lan_peers.py"), (dir / "peers.json").string(),
                            (dir / "log").string()});
    if (peers.read_line() != "ready") return 1;

    std::vector<double> searches, scans, finds;
    for (int r = 0; r < rounds; ++r) {
        searches.push_back(run_ms(search));
        scans.push_back(run_ms(scan));
        finds.push_back(run_ms(find));
    }
    std::filesystem::remove_all(dir);
    // median takes the sorted element at size / 2, so it needs at least one round; with the
    // default 5 it is the third smallest.
    const double s = kelv::bench::median(searches), c = kelv::bench::median(scans), f = kelv::bench::median(finds);
    std::printf("discovery, median of %d rounds:\n", rounds);
    std::printf("  ssdp_search        %8.1f ms  window 3000 ms, over it by %.1f ms\n", s, s - 3000);
    // The floor: 254 hosts in batches of 64 make 4 batches, each 2 x 300 ms, so 2400 ms. A median
    // of 2520 ms prints ratio 1.050.
    std::printf("  lan_port_scan /24  %8.1f ms  floor 2400 ms, ratio %.3f\n", c, c / 2400);
    std::printf("  lg_find, 3 sets    %8.1f ms  3 s + 2 s + 20 ms = 5020 ms bound, %s\n", f, f <= 5020 ? "within" : "over");
    return 0;
}
