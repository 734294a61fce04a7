#include "lan/device_cache.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "lib/awaitable_tuple.hpp"

namespace kelv::device_cache_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Outcome = std::expected<int, TvError>;

// A kept connection, as far as the cache's rules see one.
struct Entry {
    std::string key;
    int opening = 0;  // which opening made it, from 1
};

// A set whose openings take a moment, so that calls made together meet;
// each opening succeeds or fails as `fails` says.
struct FakeSet {
    int openings = 0;
    bool fails = false;

    asio::awaitable<std::expected<Entry, TvError>> open(std::string key) {
        const int number = ++openings;
        asio::steady_timer moment(co_await asio::this_coro::executor, 20ms);
        co_await moment.async_wait(kAsTuple);
        if (fails) co_return std::unexpected(TvError{TvErrorCode::connect, "refused " + std::to_string(number)});
        co_return Entry{std::move(key), number};
    }
};

struct Fixture {
    asio::io_context context;
    DeviceCache<Entry> cache;
    FakeSet set;
    std::vector<Outcome> outcomes;

    // calls use the cache together, each with its key; step(entry, attempt)
    // says whether the call's step succeeds. Each call's outcome: the number
    // of the opening whose entry served it.
    template <class Step>
    std::vector<Outcome> run_together(const std::vector<std::string>& keys, Step step) {
        outcomes.assign(keys.size(), std::unexpected(TvError{TvErrorCode::error, "not answered"}));
        for (std::size_t i = 0; i < keys.size(); ++i)
            asio::co_spawn(context, call(keys[i], step, i), asio::detached);
        context.restart();
        context.run();
        return outcomes;
    }

    template <class Step>
    asio::awaitable<void> call(std::string key, Step step, std::size_t index) {
        const auto is_fresh = [this](const Entry&) { return true; };
        const auto open = [this, key] { return set.open(key); };
        const auto run = [&step](const DeviceUse<Entry>& use, DeviceAttempt attempt) -> asio::awaitable<Outcome> {
            if (!step(*use.entry, attempt)) co_return std::unexpected(TvError{TvErrorCode::connect, "step failed"});
            co_return use.entry->opening;
        };
        outcomes[index] = co_await device_cache_run(cache, "192.168.1.20", key, is_fresh, open, run);
    }
};

const auto kAlwaysWorks = [](const Entry&, DeviceAttempt) { return true; };

TEST(DeviceCache, CallsThatComeTogetherShareOneOpening) {
    Fixture f;
    const auto outcomes = f.run_together(std::vector<std::string>(10, "K"), kAlwaysWorks);
    EXPECT_EQ(f.set.openings, 1);
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, Outcome(1));
    // And a later call reuses it.
    EXPECT_EQ(f.run_together({"K"}, kAlwaysWorks), std::vector<Outcome>{1});
    EXPECT_EQ(f.set.openings, 1);
}

// The waiters get the opening's own failure, and none opens again.
TEST(DeviceCache, AnOpeningsFailureReachesEveryCallThatWaited) {
    Fixture f;
    f.set.fails = true;
    const auto outcomes = f.run_together(std::vector<std::string>(10, "K"), kAlwaysWorks);
    EXPECT_EQ(f.set.openings, 1);
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.error().detail, "refused 1");
    // The failure is not kept: the next call opens again.
    f.set.fails = false;
    EXPECT_EQ(f.run_together({"K"}, kAlwaysWorks), std::vector<Outcome>{2});
}

// Calls that fail on a kept entry retry once each, all on one new opening;
// when that opening fails, each gets its failure.
TEST(DeviceCache, CallsThatFailOnAKeptEntryShareOneRetry) {
    for (const bool reopening_fails : {false, true}) {
        SCOPED_TRACE(reopening_fails);
        Fixture f;
        ASSERT_EQ(f.run_together({"K"}, kAlwaysWorks), std::vector<Outcome>{1});
        f.set.fails = reopening_fails;
        const auto kept_fails = [](const Entry& entry, DeviceAttempt) { return entry.opening != 1; };
        const auto outcomes = f.run_together(std::vector<std::string>(10, "K"), kept_fails);
        EXPECT_EQ(f.set.openings, 2);
        for (const auto& outcome : outcomes) {
            if (reopening_fails)
                EXPECT_EQ(outcome.error().detail, "refused 2");
            else
                EXPECT_EQ(outcome, Outcome(2));
        }
    }
}

// A step that fails on an entry opened for it is not tried again.
TEST(DeviceCache, AFreshEntryIsNotRetried) {
    Fixture f;
    int attempts = 0;
    const auto fails = [&](const Entry&, DeviceAttempt) {
        ++attempts;
        return false;
    };
    EXPECT_EQ(f.run_together({"K"}, fails)[0].error().detail, "step failed");
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(f.set.openings, 1);
}

// Keys in turn for one set: one entry per key, up to the bound; a key beyond
// it replaces the oldest.
TEST(DeviceCache, OneEntryPerKeyUpToTheBound) {
    Fixture f;
    std::vector<std::string> alternating;
    for (int i = 0; i < 50; ++i) alternating.push_back(i % 2 ? "A" : "B");
    f.run_together(alternating, kAlwaysWorks);
    EXPECT_EQ(f.set.openings, 2);
    f.run_together(alternating, kAlwaysWorks);
    EXPECT_EQ(f.set.openings, 2);

    for (std::size_t i = 0; i < kDeviceKeysPerSet; ++i) f.run_together({"key " + std::to_string(i)}, kAlwaysWorks);
    EXPECT_EQ(f.cache.entries.at("192.168.1.20").size(), kDeviceKeysPerSet);
    const int openings = f.set.openings;
    f.run_together({"key 3"}, kAlwaysWorks);  // still kept
    EXPECT_EQ(f.set.openings, openings);
}

// An entry the reuse rule refuses is replaced by a new opening.
TEST(DeviceCache, AStaleEntryIsReplaced) {
    Fixture f;
    ASSERT_EQ(f.run_together({"K"}, kAlwaysWorks), std::vector<Outcome>{1});
    bool fresh = false;
    const auto is_fresh = [&](const Entry&) { return fresh; };
    const auto open = [&f] { return f.set.open("K"); };
    const auto use = [&]() -> asio::awaitable<void> {
        auto got = co_await device_cache_use(f.cache, "192.168.1.20", "K", 0, is_fresh, open);
        f.outcomes = {got ? Outcome(got->entry->opening) : std::unexpected(got.error())};
    };
    asio::co_spawn(f.context, use(), asio::detached);
    f.context.restart();
    f.context.run();
    EXPECT_EQ(f.outcomes, std::vector<Outcome>{2});
    EXPECT_EQ(f.cache.entries.at("192.168.1.20").size(), 1u);
}

}  // namespace
}  // namespace kelv::device_cache_test
