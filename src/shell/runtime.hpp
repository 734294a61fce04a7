#pragma once
// The asynchronous run-time that device commands run on: a pool of event
// threads for coroutine tasks, and a separate fixed pool for work that
// blocks a thread (printer sockets).

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "lg/lg_session_cache.hpp"
#include "lg/lg_subscribe.hpp"
#include "lib/lazy_thread_pool.hpp"
#include "samsung/sam_channel.hpp"

namespace kelv {

// Device tasks run on every core, so that one busy set (or many sets) never
// holds up the answers of another. Television connections keep a read
// running across waits (see tv_ws), and WebSocket streams must not be
// touched from two threads at once: every task for one set, and so every
// handler, keeper and destructor of that set's kept connections, runs on
// that set's strand, one at a time. Tasks with no set of their own (finding
// sets, pairing, printing) get a strand each.
//
// KELV_DEVICE_THREADS sets the number of event threads (1 to 256); without
// it, one per core, at least two.
inline constexpr std::size_t kMostDeviceThreads = 256;
std::size_t device_threads_for(std::string_view setting, unsigned cores);
std::size_t device_threads();

inline constexpr std::size_t kBlockingWorkers = 16;

using DeviceStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

// One strand per host text (trimmed), for as long as the process runs: the
// caches key their connections by that text too, so every command that can
// meet a kept connection meets it on the strand it was opened on. A strand
// costs a few hundred bytes.
struct DeviceStrands {
    std::mutex lock;
    std::map<std::string, DeviceStrand, std::less<>> by_host;
};

struct Runtime {
    // Each starts on first use.
    LazyThreadPool async{device_threads()};
    LazyThreadPool blocking{kBlockingWorkers};
    DeviceStrands strands;
    // Television sessions and channels kept between commands. Their sockets
    // belong to the pools above, so they must go before the pools do.
    LgSessionCache lg_sessions;
    ChannelCache sam_channels;
    LgSubscriptions lg_subscriptions;

    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();
};

// The strand of the set with that host text (trimmed here); starts the
// event threads if they have not started.
DeviceStrand device_strand(Runtime& runtime, std::string_view host);
// A strand of its own, for a task with no set.
DeviceStrand task_strand(Runtime& runtime);

}  // namespace kelv
