#pragma once
// What a television module keeps between commands (LG sessions and their
// pointer sockets, Samsung channels): entries per host text, trimmed, and
// per key the set admitted, shared by every command for that set and key.
// Opening is single-flight: a command that finds an opening under way for
// the same key waits for it instead of opening a connection of its own, and
// gets its outcome, failure included. The lock covers map operations only,
// never a network wait; entries are used on their set's event loop alone
// (every command for a set runs there).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/tv_error.hpp"

namespace kelv {

// Calls that come together with different keys for one set get one entry
// per key, up to this many; a key beyond them replaces the oldest.
inline constexpr std::size_t kDeviceKeysPerSet = 4;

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
    // Per host, the slots of its keys, oldest first.
    std::map<std::string, std::vector<std::shared_ptr<DeviceSlot<Entry>>>> entries;
    std::uint64_t generations = 0;
    // The clock of the reuse rules; tests move it instead of waiting.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Nothing to look after between commands.
struct DeviceKeepNothing {
    template <class Executor, class Entry>
    void operator()(const Executor&, const std::shared_ptr<Entry>&, std::uint64_t) const {}
};

template <class Entry>
struct DeviceUse {
    std::shared_ptr<Entry> entry;
    std::uint64_t generation = 0;
    // Kept from an earlier command, not opened for this one or for one it
    // waited with.
    bool reused = false;
};

namespace device_cache_detail {

// Takes the slot of that generation out of the host's slots; what is taken
// is handed back, to be dropped after the lock is released.
template <class Entry>
std::shared_ptr<DeviceSlot<Entry>> take_slot(DeviceCache<Entry>& cache, const std::string& host_key,
                                             std::uint64_t generation) {
    const auto host = cache.entries.find(host_key);
    if (host == cache.entries.end()) return nullptr;
    auto& slots = host->second;
    const auto at = std::ranges::find(slots, generation, [](const auto& slot) { return slot->generation; });
    if (at == slots.end()) return nullptr;
    auto taken = std::move(*at);
    slots.erase(at);
    if (slots.empty()) cache.entries.erase(host);
    return taken;
}

}  // namespace device_cache_detail

// The entry for host_key admitted with key: a kept one that is_fresh allows
// (reused), the one being opened (waited for), or one that open() opens now,
// replacing a kept one of that key that is_fresh refused. Entries of
// generation newer_than or older are never handed out: a retry asks for one
// opened after the entry that failed. open returns
// awaitable<std::expected<Entry, TvError>>; the entry's `key` member says
// what the set admitted it with. keep(executor, entry, generation) is called once for
// each entry opened, before anyone uses it (see device_keeper.hpp).
template <class Entry, class IsFresh, class Open, class Keep = DeviceKeepNothing>
boost::asio::awaitable<std::expected<DeviceUse<Entry>, TvError>> device_cache_use(DeviceCache<Entry>& cache,
                                                                                  std::string host_key,
                                                                                  std::string key,
                                                                                  std::uint64_t newer_than,
                                                                                  IsFresh is_fresh, Open open,
                                                                                  Keep keep = {}) {
    using Slot = DeviceSlot<Entry>;
    const auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<Slot> slot;
    bool opening_here = false;
    {
        std::vector<std::shared_ptr<Slot>> replaced;  // closed after the lock is released
        std::lock_guard guard(cache.lock);
        auto& slots = cache.entries[host_key];
        const auto kept = std::ranges::find_if(slots, [&](const auto& candidate) {
            return candidate->key == key && candidate->generation > newer_than && !candidate->failure;
        });
        if (kept != slots.end()) {
            if (!(*kept)->entry)
                slot = *kept;
            else if (is_fresh(*(*kept)->entry))
                co_return DeviceUse<Entry>{(*kept)->entry, (*kept)->generation, true};
        }
        if (!slot) {
            slot = std::make_shared<Slot>();
            slot->key = key;
            slot->generation = ++cache.generations;
            slot->opened = std::make_shared<boost::asio::steady_timer>(executor,
                                                                       boost::asio::steady_timer::time_point::max());
            // The key's earlier slot goes (a stale entry, or one a retry
            // must not be given), and so does the oldest beyond the bound.
            std::erase_if(slots, [&](auto& old) {
                if (old->key != key) return false;
                replaced.push_back(std::move(old));
                return true;
            });
            if (slots.size() >= kDeviceKeysPerSet) {
                replaced.push_back(std::move(slots.front()));
                slots.erase(slots.begin());
            }
            slots.push_back(slot);
            opening_here = true;
        }
    }

    if (!opening_here) {
        const auto opened = slot->opened;
        if (!slot->entry && !slot->failure)
            co_await opened->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (slot->entry) co_return DeviceUse<Entry>{slot->entry, slot->generation, false};
        co_return std::unexpected(slot->failure.value_or(TvError{TvErrorCode::connect, "opening abandoned"}));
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
            failed = device_cache_detail::take_slot(cache, host_key, slot->generation);
        }
    }
    if (entry) keep(executor, slot->entry, slot->generation);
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
    evicted = device_cache_detail::take_slot(cache, host_key, generation);
}

enum class DeviceAttempt { first, retry };

// The use rule every kept connection follows. step(use, attempt) runs on the
// entry device_cache_use hands out; a step that fails has its entry handed
// out no more. A step that fails on a reused entry is tried once more, on an
// entry opened after that one: calls that failed with it share one opening,
// and its failure reaches each of them.
template <class Entry, class IsFresh, class Open, class Step, class Keep = DeviceKeepNothing>
auto device_cache_run(DeviceCache<Entry>& cache, std::string host_key, std::string key, IsFresh is_fresh, Open open,
                      Step step, Keep keep = {})
    -> decltype(step(std::declval<const DeviceUse<Entry>&>(), DeviceAttempt::first)) {
    auto use = co_await device_cache_use(cache, host_key, key, 0, is_fresh, open, keep);
    if (!use) co_return std::unexpected(std::move(use.error()));
    auto outcome = co_await step(*use, DeviceAttempt::first);
    if (outcome) co_return outcome;
    device_cache_evict(cache, host_key, use->generation);
    if (!use->reused) co_return outcome;
    auto again = co_await device_cache_use(cache, host_key, key, use->generation, is_fresh, open, keep);
    if (!again) co_return std::unexpected(std::move(again.error()));
    outcome = co_await step(*again, DeviceAttempt::retry);
    if (!outcome) device_cache_evict(cache, host_key, again->generation);
    co_return outcome;
}

}  // namespace kelv
