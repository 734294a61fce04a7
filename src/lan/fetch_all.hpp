#pragma once
// The fetches that follow a search (device descriptions, REST answers): at
// most kFetchesAtOnce open at a time, so that a flood of forged answers
// cannot take every descriptor of the process; a search with few
// candidates fetches them all at once, as before.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelv {

inline constexpr std::size_t kFetchesAtOnce = 32;
// Later batches start only this long after the first: candidates that never
// answer cannot hold the search's answer back batch after batch.
inline constexpr std::chrono::seconds kFetchPhaseLimit{3};

// fetch(i) for every i below count, kFetchesAtOnce at a time; each result in
// its place, none for a fetch that ended abnormally or was not started.
template <class Result, class Fetch>
boost::asio::awaitable<std::vector<std::optional<Result>>> fetch_all(std::size_t count, Fetch fetch) {
    namespace asio = boost::asio;
    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::optional<Result>> results(count);
    const auto phase_end = std::chrono::steady_clock::now() + kFetchPhaseLimit;
    using Spawned = decltype(asio::co_spawn(executor, fetch(std::size_t{0}), asio::deferred));
    for (std::size_t start = 0; start < count; start += kFetchesAtOnce) {
        if (start > 0 && std::chrono::steady_clock::now() >= phase_end) break;
        const std::size_t end = std::min(count, start + kFetchesAtOnce);
        std::vector<Spawned> batch;
        for (std::size_t i = start; i < end; ++i) batch.push_back(asio::co_spawn(executor, fetch(i), asio::deferred));
        auto [order, failures, values] = co_await asio::experimental::make_parallel_group(std::move(batch))
                                             .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        for (std::size_t k = 0; k < values.size(); ++k)
            if (!failures[k]) results[start + k] = std::move(values[k]);
    }
    co_return results;
}

}  // namespace kelv
