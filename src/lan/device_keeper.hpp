#pragma once
// What looks after a kept connection between commands: after kTvIdlePing of
// quiet it is pinged, and again after each such quiet; a set that is not
// heard from within kTvPongWait of a ping has gone to sleep or away, and its
// connection is dropped then, not when the next command finds it dead after
// its own long wait. A connection that can no longer be handed out (its
// reuse rule says so) is dropped then too, not kept until the program ends.
//
// The keeper holds its entry weakly: it never keeps a connection open by
// itself, and ends once the entry is gone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "lan/device_cache.hpp"
#include "lan/tv_ws.hpp"
#include "lib/awaitable_tuple.hpp"

namespace kelv {

inline constexpr std::chrono::seconds kTvIdlePing{5};
inline constexpr std::chrono::seconds kTvPongWait{3};

namespace device_keeper_detail {

template <class Entry, class ConnectionOf, class StillKept, class Drop>
boost::asio::awaitable<void> keep_alive(std::weak_ptr<Entry> weak, ConnectionOf connection_of, StillKept still_kept,
                                        Drop drop) {
    using Clock = std::chrono::steady_clock;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto wake_at = Clock::now() + kTvIdlePing;
    for (;;) {
        timer.expires_at(wake_at);
        co_await timer.async_wait(kAsTuple);
        const std::shared_ptr<Entry> entry = weak.lock();
        if (!entry) co_return;
        TvConnection* connection = connection_of(*entry);
        if (!connection) co_return;
        if (!still_kept(*entry)) {
            drop(*entry);
            co_return;
        }
        const auto quiet_since = tv_ws_last_activity(*connection);
        if (Clock::now() - quiet_since < kTvIdlePing) {
            wake_at = quiet_since + kTvIdlePing;
            continue;
        }
        auto answered = tv_ws_ping_answered(*connection, kTvPongWait);
        if (!co_await std::move(answered)) {
            drop(*entry);
            co_return;
        }
        wake_at = Clock::now() + kTvIdlePing;
    }
}

}  // namespace device_keeper_detail

// Starts the keeper of a freshly opened entry on the calling task's
// executor. connection_of(entry) names its connection (nullptr: nothing to
// keep); still_kept(entry) is its reuse rule; drop(entry) takes it out of
// its cache and closes its connection.
template <class Entry, class ConnectionOf, class StillKept, class Drop>
void device_keep(const boost::asio::any_io_executor& executor, const std::shared_ptr<Entry>& entry,
                 ConnectionOf connection_of, StillKept still_kept, Drop drop) {
    boost::asio::co_spawn(executor,
                          device_keeper_detail::keep_alive(std::weak_ptr<Entry>(entry), std::move(connection_of),
                                                           std::move(still_kept), std::move(drop)),
                          boost::asio::detached);
}

// The usual drop for an entry of a cache: handed out no more, and its
// connection (connection_of) closed now.
template <class Entry, class ConnectionOf>
auto device_drop_from(DeviceCache<Entry>& cache, std::string host_key, std::uint64_t generation,
                      ConnectionOf connection_of) {
    return [&cache, host_key = std::move(host_key), generation, connection_of](Entry& kept) {
        device_cache_evict(cache, host_key, generation);
        if (TvConnection* connection = connection_of(kept)) tv_ws_abort(*connection);
    };
}

}  // namespace kelv
