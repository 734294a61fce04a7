#include "shell/runtime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "lib/text.hpp"

namespace kelv {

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
    return device_threads_for(setting ? setting : "", std::thread::hardware_concurrency());
}

DeviceStrand device_strand(Runtime& runtime, std::string_view host) {
    const std::string_view key = trim_white_space(host);
    auto& pool = runtime.async.get();
    const std::lock_guard guard(runtime.strands.lock);
    auto found = runtime.strands.by_host.find(key);
    if (found == runtime.strands.by_host.end())
        found = runtime.strands.by_host.emplace(std::string(key), boost::asio::make_strand(pool.get_executor())).first;
    return found->second;
}

DeviceStrand task_strand(Runtime& runtime) { return boost::asio::make_strand(runtime.async.get().get_executor()); }

Runtime::~Runtime() {
    // Every task ends first; then the sessions they left close while the
    // pools that their sockets belong to still stand.
    async.stop();
    blocking.stop();
    async.join();
    blocking.join();
    lg_subscriptions.running.clear();
    lg_sessions.entries.clear();
    sam_channels.entries.clear();
}

}  // namespace kelv
