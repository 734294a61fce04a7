/*
 * Deals device tasks out to single-threaded event loops and takes the run-time down in order. Sets
 * and tasks without a set draw from one shared turn counter, and a set keeps the loop it drew
 * first. The lock covers the counter and the map of sets, not the list of loops, which stays as
 * the constructor built it.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "lib/text.hpp"
#include "platform/cores.hpp"

namespace kelv {

// "8" gives 8, while "", "8x", "0" and "257" fall to the default: 1 core gives 2 loops, 12 cores
// give 12.
std::size_t device_threads_for(std::string_view setting, unsigned cores) {
    std::size_t threads = 0;
    const auto [end, error] = std::from_chars(setting.data(), setting.data() + setting.size(), threads);
    if (!setting.empty() && error == std::errc{} && end == setting.data() + setting.size() && threads >= 1 &&
        threads <= kMostDeviceThreads)
        return threads;
    // Unset, or not a number of threads: the default.
    return std::clamp<std::size_t>(cores, 2, kMostDeviceThreads);
}

std::size_t device_threads() {
    const char* setting = std::getenv("KELV_DEVICE_THREADS");
    return device_threads_for(setting ? setting : "", platform::cores_available());
}

EventLoops::EventLoops(std::size_t count) {
    // At least one loop even for a count of 0, since take_next divides by their number.
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) loops_.push_back(std::make_unique<LazyThreadPool>(1));
}

std::size_t EventLoops::take_next() {
    const std::size_t loop = next_;
    next_ = (next_ + 1) % loops_.size();
    return loop;
}

DeviceExecutor EventLoops::for_set(std::string_view host) {
    const std::string_view key = trim_white_space(host);
    std::size_t loop = 0;
    {
        const std::lock_guard guard(lock_);
        auto found = set_loops_.find(key);
        // For a set, only a host not seen before uses up a turn.
        if (found == set_loops_.end()) found = set_loops_.emplace(std::string(key), take_next()).first;
        loop = found->second;
    }
    return loops_[loop]->get().get_executor();
}

DeviceExecutor EventLoops::for_task() {
    std::size_t loop = 0;
    {
        const std::lock_guard guard(lock_);
        loop = take_next();
    }
    return loops_[loop]->get().get_executor();
}

bool EventLoops::started() {
    return std::ranges::any_of(loops_, [](const auto& loop) { return loop->started(); });
}

void EventLoops::start_all() {
    for (const auto& loop : loops_) loop->get();
}

void EventLoops::stop() {
    for (const auto& loop : loops_) loop->stop();
}

void EventLoops::join() {
    for (const auto& loop : loops_) loop->join();
}

Runtime::~Runtime() {
    // Every task ends first; then the sessions they left close while the
    // loops that their sockets belong to still stand.
    async.stop();
    // Both are told to stop before either is waited for, and the kept connections are cleared only
    // after both joins.
    blocking.stop();
    async.join();
    blocking.join();
    lg_subscriptions.running.clear();
    lg_sessions.entries.clear();
    sam_channels.entries.clear();
}

}  // namespace kelv
