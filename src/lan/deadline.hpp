#pragma once
// The one deadline every network wait goes through: the operation raced
// against a watchdog timer. At the deadline the watchdog first calls
// `expire`, which closes what the operation waits on (its socket), then the
// race cancels the operation. So a step that ignores cancellation (a TLS
// engine's handshake, a write to a peer that stopped reading) still ends
// then, instead of at some later expiry of its own: the race waits for the
// loser, and the loser fails at once on a closed socket.
//
// Like the rest of the device code, this runs on one event loop, the one
// its caller runs on: the watchdog and the operation never run at the same
// time.
//
// Name the awaitable before co_await-ing it (auto op = within(...);
// co_await std::move(op);), and keep `expire` a small lambda over references
// or plain pointers: g++ 12 mishandles temporaries inside a co_await
// expression, and destroyed a captured shared_ptr twice.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/awaitable_tuple.hpp"

namespace kelv {

using DeadlineClock = std::chrono::steady_clock;

namespace deadline_detail {

// What the operation and its watchdog share; the watchdog's handler may run
// after the wait is over, and then does nothing.
struct Watch {
    Watch(const boost::asio::any_io_executor& executor, DeadlineClock::time_point deadline)
        : timer(executor, deadline) {}
    boost::asio::steady_timer timer;
    boost::asio::cancellation_signal cancel;  // the operation's
    bool finished = false;
    bool expired = false;
};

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
// The watchdog is a plain timer handler rather than a task of its own: every
// request goes through here, often more than once.
template <class T, class Expire>
boost::asio::awaitable<std::optional<T>> within_deadline(DeadlineClock::time_point deadline,
                                                         boost::asio::awaitable<T> op, Expire expire) {
    namespace asio = boost::asio;
    // No deadline (a session's reader between messages): no watchdog.
    if (deadline == DeadlineClock::time_point::max()) co_return std::optional<T>(co_await std::move(op));
    const auto executor = co_await asio::this_coro::executor;
    const auto watch = std::make_shared<deadline_detail::Watch>(executor, deadline);
    watch->timer.async_wait([watch, expire = std::move(expire)](const boost::system::error_code& error) {
        if (error || watch->finished) return;
        watch->expired = true;
        expire();
        watch->cancel.emit(asio::cancellation_type::all);
    });
    // A cancellation from outside (an enclosing deadline) reaches op too.
    const asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot outer_slot = outer.slot();
    if (outer_slot.is_connected())
        outer_slot.assign([watch](asio::cancellation_type type) { watch->cancel.emit(type); });
    auto run = asio::co_spawn(executor, std::move(op),
                              asio::bind_cancellation_slot(watch->cancel.slot(), asio::use_awaitable));
    std::optional<T> outcome;
    std::exception_ptr thrown;
    try {
        outcome.emplace(co_await std::move(run));
    } catch (...) {
        thrown = std::current_exception();
    }
    if (outer_slot.is_connected()) outer_slot.clear();
    watch->finished = true;
    watch->timer.cancel();
    if (thrown) std::rethrow_exception(thrown);
    if (watch->expired) co_return std::nullopt;
    co_return outcome;
}

template <class T, class Expire>
boost::asio::awaitable<std::optional<T>> within(DeadlineClock::duration limit, boost::asio::awaitable<T> op,
                                                Expire expire) {
    return within_deadline(DeadlineClock::now() + limit, std::move(op), std::move(expire));
}

}  // namespace kelv
