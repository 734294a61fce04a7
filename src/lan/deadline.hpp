#pragma once
// The one deadline every network wait goes through: the operation raced
// against a watchdog timer. At the deadline the watchdog first calls
// `expire`, which closes what the operation waits on (its socket), then the
// race cancels the operation. So a step that ignores cancellation (a TLS
// engine's handshake, a write to a peer that stopped reading) still ends
// then, instead of at some later expiry of its own: the race waits for the
// loser, and the loser fails at once on a closed socket.
//
// Like the rest of the device code, this runs on the run-time's one event
// thread: the watchdog and the operation never run at the same time.
//
// Name the awaitable before co_await-ing it (auto op = within(...);
// co_await std::move(op);), and keep `expire` a small lambda over references
// or plain pointers: g++ 12 mishandles temporaries inside a co_await
// expression, and destroyed a captured shared_ptr twice.

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "lib/awaitable_tuple.hpp"

namespace kelv {

using DeadlineClock = std::chrono::steady_clock;

namespace deadline_detail {

template <class Expire>
boost::asio::awaitable<void> watchdog(DeadlineClock::time_point deadline, Expire expire) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    const auto [error] = co_await timer.async_wait(kAsTuple);
    // Cancelled: the operation finished first and nothing is touched.
    if (!error) expire();
}

}  // namespace deadline_detail

// Nothing to close: for operations that stop when cancelled (timer waits,
// plain connects, groups of such operations).
inline constexpr auto kCancelOnly = [] {};

// What a deadline on one of Asio's sockets closes.
template <class Socket>
auto closing(Socket& socket) {
    return [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
    };
}

// op's outcome, or nothing when the deadline came first (whatever op then
// ended with: a connection it opened meanwhile is dropped, and closes).
template <class T, class Expire>
boost::asio::awaitable<std::optional<T>> within_deadline(DeadlineClock::time_point deadline,
                                                         boost::asio::awaitable<T> op, Expire expire) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    auto guard = deadline_detail::watchdog(deadline, std::move(expire));
    auto outcome = co_await (std::move(op) || std::move(guard));
    if (outcome.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(outcome));
}

template <class T, class Expire>
boost::asio::awaitable<std::optional<T>> within(DeadlineClock::duration limit, boost::asio::awaitable<T> op,
                                                Expire expire) {
    return within_deadline(DeadlineClock::now() + limit, std::move(op), std::move(expire));
}

}  // namespace kelv
