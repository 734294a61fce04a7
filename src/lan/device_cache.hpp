#pragma once
// What a television module keeps between commands (LG sessions, Samsung
// channels): one entry per host text, trimmed. A command takes its entry out
// for as long as it uses it and puts it back after, so no entry serves two
// commands at once and the lock never covers a network wait.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kelv {

template <class Entry>
struct DeviceCache {
    std::mutex lock;
    std::map<std::string, Entry> entries;
    // The clock of the reuse rules; tests move it instead of waiting.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

template <class Entry>
std::optional<Entry> device_cache_take(DeviceCache<Entry>& cache, const std::string& host_key) {
    std::lock_guard guard(cache.lock);
    const auto it = cache.entries.find(host_key);
    if (it == cache.entries.end()) return std::nullopt;
    Entry entry = std::move(it->second);
    cache.entries.erase(it);
    return entry;
}

// An entry another command stored in the meantime is replaced, and dropped
// (its connection closed) once the lock is released.
template <class Entry>
void device_cache_store(DeviceCache<Entry>& cache, const std::string& host_key, Entry entry) {
    std::optional<Entry> replaced;
    std::lock_guard guard(cache.lock);
    if (auto it = cache.entries.find(host_key); it != cache.entries.end()) replaced = std::move(it->second);
    cache.entries.insert_or_assign(host_key, std::move(entry));
}

}  // namespace kelv
