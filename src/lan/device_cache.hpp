#pragma once
// What a television module keeps between commands (LG sessions, Samsung
// channels): one entry per host text, trimmed, shared by every command for
// that set. Opening is single-flight: a command that finds an opening under
// way for the same key waits for it instead of opening a connection of its
// own. The lock covers map operations only, never a network wait; entries
// are used on the run-time's one event thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/tv_error.hpp"

namespace kelv {

template <class Entry>
struct DeviceSlot {
    std::string key;                 // the key or token the entry was admitted with
    std::uint64_t generation = 0;    // later openings have larger numbers
    std::shared_ptr<Entry> entry;    // once opened
    std::optional<TvError> failure;  // when the opening failed
    // Never expires by itself; cancelled when the opening ends, which wakes
    // every command waiting for it.
    std::shared_ptr<boost::asio::steady_timer> opened;
};

template <class Entry>
struct DeviceCache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<DeviceSlot<Entry>>> entries;
    std::uint64_t generations = 0;
    // The clock of the reuse rules; tests move it instead of waiting.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

template <class Entry>
struct DeviceUse {
    std::shared_ptr<Entry> entry;
    std::uint64_t generation = 0;
    // Kept from an earlier command, not opened for this one or for one it
    // waited with.
    bool reused = false;
};

// The entry for host_key admitted with key: a kept one that is_fresh allows
// (reused), the one being opened (waited for), or one that open() opens now,
// replacing whatever was kept. Entries of generation newer_than or older are
// never handed out: a retry asks for one opened after the entry that failed.
// open returns awaitable<std::expected<Entry, TvError>>; the entry's `key`
// member says what the set admitted it with.
template <class Entry, class IsFresh, class Open>
boost::asio::awaitable<std::expected<DeviceUse<Entry>, TvError>> device_cache_use(DeviceCache<Entry>& cache,
                                                                                  std::string host_key,
                                                                                  std::string key,
                                                                                  std::uint64_t newer_than,
                                                                                  IsFresh is_fresh, Open open) {
    using Slot = DeviceSlot<Entry>;
    const auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<Slot> slot;
    bool opening_here = false;
    {
        std::shared_ptr<Slot> replaced;  // closed after the lock is released
        std::lock_guard guard(cache.lock);
        auto& kept = cache.entries[host_key];
        if (kept && kept->key == key && kept->generation > newer_than && !kept->failure) {
            if (!kept->entry)
                slot = kept;
            else if (is_fresh(*kept->entry))
                co_return DeviceUse<Entry>{kept->entry, kept->generation, true};
        }
        if (!slot) {
            slot = std::make_shared<Slot>();
            slot->key = key;
            slot->generation = ++cache.generations;
            slot->opened = std::make_shared<boost::asio::steady_timer>(executor,
                                                                       boost::asio::steady_timer::time_point::max());
            replaced = std::exchange(kept, slot);
            opening_here = true;
        }
    }

    if (!opening_here) {
        const auto opened = slot->opened;
        if (!slot->entry && !slot->failure)
            co_await opened->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (slot->entry) co_return DeviceUse<Entry>{slot->entry, slot->generation, false};
        co_return std::unexpected(slot->failure.value_or(TvError{"connect", "opening abandoned"}));
    }

    auto entry = co_await open();
    {
        std::shared_ptr<Slot> failed;
        std::lock_guard guard(cache.lock);
        if (entry) {
            slot->entry = std::make_shared<Entry>(std::move(*entry));
            slot->key = slot->entry->key;  // a set that handed out another token admitted that one
        } else {
            slot->failure = entry.error();
            if (auto it = cache.entries.find(host_key); it != cache.entries.end() && it->second == slot) {
                failed = std::move(it->second);
                cache.entries.erase(it);
            }
        }
    }
    slot->opened->cancel();
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    co_return DeviceUse<Entry>{slot->entry, slot->generation, false};
}

// The entry of that generation is handed out no more; the commands that use
// it keep it until they are done, and it closes with the last of them.
template <class Entry>
void device_cache_evict(DeviceCache<Entry>& cache, const std::string& host_key, std::uint64_t generation) {
    std::shared_ptr<DeviceSlot<Entry>> evicted;
    std::lock_guard guard(cache.lock);
    if (auto it = cache.entries.find(host_key); it != cache.entries.end() && it->second->generation == generation) {
        evicted = std::move(it->second);
        cache.entries.erase(it);
    }
}

}  // namespace kelv
