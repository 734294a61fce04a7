// The command layer's cost per call: access rule, argument decoding, the task
// on the run-time and the answer back to the caller. The baseline beside it
// is the bare minimum any asynchronous command pays: one hop to a worker of
// the same thread pool and one answer back through a promise.

#include <future>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "lib/command_args.hpp"
#include "lib/config.hpp"
#include "shell/access.hpp"
#include "shell/commands.hpp"

namespace {

using nlohmann::json;

// Rejected by the body's first check, after decoding: the whole layer runs,
// no socket is opened.
const json kArgs = {{"host", "printer.local"}, {"port", 9100}, {"b64", "QQ=="}};

std::string service_page() { return "https://" + std::string(kelv::service_host()) + "/remote?win=1"; }

void BM_Baseline_PoolHopAndAnswer(benchmark::State& state) {
    kelv::Runtime runtime;
    for (auto _ : state) {
        std::promise<kelv::CommandResult> answer;
        auto future = answer.get_future();
        json args = kArgs;
        boost::asio::post(runtime.async.for_set("printer.local"), [&answer, args = std::move(args)]() mutable {
            answer.set_value(std::unexpected(std::string("некорректный адрес принтера")));
        });
        benchmark::DoNotOptimize(future.get());
    }
}
BENCHMARK(BM_Baseline_PoolHopAndAnswer)->UseRealTime();

// The same hop as a coroutine task, which is how every asynchronous command
// runs: the floor that the layer's own work sits on.
void BM_Baseline_TaskHopAndAnswer(benchmark::State& state) {
    kelv::Runtime runtime;
    for (auto _ : state) {
        std::promise<kelv::CommandResult> answer;
        auto future = answer.get_future();
        boost::asio::co_spawn(
            runtime.async.for_set("printer.local"),
            [&answer]() -> boost::asio::awaitable<void> {
                answer.set_value(std::unexpected(std::string("некорректный адрес принтера")));
                co_return;
            },
            boost::asio::detached);
        benchmark::DoNotOptimize(future.get());
    }
}
BENCHMARK(BM_Baseline_TaskHopAndAnswer)->UseRealTime();

void BM_PageCall_RoundTrip(benchmark::State& state) {
    kelv::Runtime runtime;
    const std::string page = service_page();
    for (auto _ : state) {
        std::promise<kelv::CommandResult> answer;
        auto future = answer.get_future();
        kelv::page_call(runtime, "main", page,
                        kelv::CommandCall{"net_print", kArgs,
                                          kelv::Reply([&](kelv::CommandResult r) { answer.set_value(std::move(r)); })});
        benchmark::DoNotOptimize(future.get());
    }
}
BENCHMARK(BM_PageCall_RoundTrip)->UseRealTime();

// What the calling (window) thread spends before it is free again.
void BM_PageCall_CallerSide(benchmark::State& state) {
    kelv::Runtime runtime;
    std::atomic<std::size_t> answered = 0;
    std::size_t calls = 0;
    const std::string page = service_page();
    for (auto _ : state) {
        kelv::page_call(runtime, "main", page,
                        kelv::CommandCall{"net_print", kArgs, kelv::Reply([&](kelv::CommandResult) { ++answered; })});
        ++calls;
    }
    while (answered < calls) std::this_thread::yield();
}
BENCHMARK(BM_PageCall_CallerSide);

void BM_AccessRuleAndDecoding(benchmark::State& state) {
    const std::string page = service_page();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelv::access_check("net_print", "main", page));
        benchmark::DoNotOptimize(kelv::arg_string(kArgs, "net_print", "host"));
        benchmark::DoNotOptimize(kelv::arg_u16(kArgs, "net_print", "port"));
        benchmark::DoNotOptimize(kelv::arg_string(kArgs, "net_print", "b64"));
    }
}
BENCHMARK(BM_AccessRuleAndDecoding);

}  // namespace

BENCHMARK_MAIN();
