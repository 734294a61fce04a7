/*
 * Puts coroutines under a time limit and checks what the caller gets, in which order things ended,
 * and roughly how long it took. Each test hands run() a coroutine that wraps an operation with
 * within() or within_deadline(), awaits it, and stores the result in a local captured by
 * reference. The operations and the expire callbacks append to one shared log, so comparing the
 * whole log checks both the order of events and that nothing else happened. Everything runs on one
 * thread, so the log and flags need no locking.
 */
#include "lan/deadline.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "lib/awaitable_tuple.hpp"

namespace kelv::deadline_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An operation that takes `lasts` unless cancelled; it logs how it ended.
asio::awaitable<int> waits(Clock::duration lasts, std::vector<std::string>& log) {
    asio::steady_timer timer(co_await asio::this_coro::executor, lasts);
    // The error arrives as a value, so a cancelled wait carries on to the logging line instead of
    // leaving by an exception.
    const auto [error] = co_await timer.async_wait(kAsTuple);
    log.push_back(error ? "op cancelled" : "op done");
    co_return error ? -1 : 7;
}

// An operation that ignores cancellation: only what `expire` does ends it.
struct Deaf {
    bool closed = false;
    asio::awaitable<int> run(std::vector<std::string>& log) {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        // A cancellation of this task reaches no wait of its own.
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        while (!closed) {
            // Armed again on each turn: a timer already past its expiry would complete at once and
            // the loop would spin.
            poll.expires_after(2ms);
            co_await poll.async_wait(kAsTuple);
        }
        log.push_back("op saw the close");
        co_return -1;
    }
};

// `body` stays alive here until io.run() returns, which the coroutine needs because it reads its
// captures through that closure. An exception that escapes the body is dropped by `detached`, so
// tests notice it only through the values they check afterwards.
template <class Body>
void run(Body body) {
    asio::io_context io;
    asio::co_spawn(io, body(), asio::detached);
    io.run();
}

TEST(Deadline, AnOperationThatFinishesFirstKeepsItsResultAndNothingIsClosed) {
    std::vector<std::string> log;
    std::optional<int> outcome;
    run([&]() -> asio::awaitable<void> {
        auto op = within(5s, waits(5ms, log), [&log] { log.push_back("expired"); });
        outcome = co_await std::move(op);
    });
    EXPECT_EQ(outcome, 7);
    EXPECT_EQ(log, std::vector<std::string>({"op done"}));
}

TEST(Deadline, AtTheDeadlineExpireComesFirstThenTheOperationIsCancelled) {
    std::vector<std::string> log;
    // Starts as 0, not empty, so the nullopt expected below must have been assigned by the body.
    std::optional<int> outcome = 0;
    const auto start = Clock::now();
    run([&]() -> asio::awaitable<void> {
        auto op = within(30ms, waits(10s, log), [&log] { log.push_back("expired"); });
        outcome = co_await std::move(op);
    });
    EXPECT_GE(Clock::now() - start, 30ms);
    // Half of the operation's own 10 s: passing shows it was cut short, with ample room for a slow
    // machine.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(outcome, std::nullopt);
    EXPECT_EQ(log, std::vector<std::string>({"expired", "op cancelled"}));
}

TEST(Deadline, AnOperationDeafToCancellationEndsWhenExpireClosesWhatItWaitsOn) {
    std::vector<std::string> log;
    std::optional<int> outcome = 0;
    Deaf deaf;
    run([&]() -> asio::awaitable<void> {
        auto op = within(20ms, deaf.run(log), [&deaf] { deaf.closed = true; });
        outcome = co_await std::move(op);
    });
    // The operation did return -1, but after the deadline, so the caller gets nullopt and not that
    // value.
    EXPECT_EQ(outcome, std::nullopt);
    EXPECT_EQ(log, std::vector<std::string>({"op saw the close"}));
}

TEST(Deadline, AnEnclosingDeadlineReachesTheInnerOperation) {
    std::vector<std::string> log;
    // Two layers: the outer optional is empty when the outer deadline passes, the inner one when
    // the inner deadline does.
    std::optional<std::optional<int>> outcome;
    const auto start = Clock::now();
    run([&]() -> asio::awaitable<void> {
        auto inner = [&]() -> asio::awaitable<std::optional<int>> {
            auto op = within(10s, waits(10s, log), [&log] { log.push_back("inner expired"); });
            co_return co_await std::move(op);
        };
        auto op = within(30ms, inner(), [&log] { log.push_back("outer expired"); });
        outcome = co_await std::move(op);
    });
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(outcome, std::nullopt);
    // "inner expired" is absent: a cancellation from outside ends the inner operation without
    // running the inner expire callback.
    EXPECT_EQ(log, std::vector<std::string>({"outer expired", "op cancelled"}));
}

TEST(Deadline, WhatTheOperationThrowsReachesTheCallerAndTheWatchdogStaysQuiet) {
    std::vector<std::string> log;
    std::string caught;
    run([&]() -> asio::awaitable<void> {
        auto throws = []() -> asio::awaitable<int> {
            throw std::runtime_error("broken");
            // Not reached, but it makes the lambda a coroutine, so the exception is raised while
            // the operation is awaited and not when throws() is called.
            co_return 0;
        };
        try {
            auto op = within(20ms, throws(), [&log] { log.push_back("expired"); });
            co_await std::move(op);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // Past the deadline the watchdog must not touch what is gone.
        asio::steady_timer after(co_await asio::this_coro::executor, 40ms);
        // Keeps the context running to about 40 ms, twice the deadline, so a watchdog still armed
        // would get to log "expired".
        co_await after.async_wait(kAsTuple);
    });
    EXPECT_EQ(caught, "broken");
    EXPECT_TRUE(log.empty());
}

TEST(Deadline, WithoutADeadlineTheOperationRunsToItsEnd) {
    std::vector<std::string> log;
    std::optional<int> outcome;
    run([&]() -> asio::awaitable<void> {
        // run() returns once no work is left, so a timer left waiting for max() would hang the
        // test.
        auto op = within_deadline(Clock::time_point::max(), waits(20ms, log), [&log] { log.push_back("expired"); });
        outcome = co_await std::move(op);
    });
    EXPECT_EQ(outcome, 7);
    EXPECT_EQ(log, std::vector<std::string>({"op done"}));
}

}  // namespace
}  // namespace kelv::deadline_test
