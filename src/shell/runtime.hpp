#pragma once
// The asynchronous run-time that device commands run on: event loops for
// coroutine tasks, one thread each, and a separate fixed pool for work that
// blocks a thread (printer sockets).

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "lg/lg_session_cache.hpp"
#include "lg/lg_subscribe.hpp"
#include "lib/lazy_thread_pool.hpp"
#include "samsung/sam_channel.hpp"

namespace kelv {

// Device tasks run on every core, so that many sets, or one busy set, do
// not hold up the answers of the others. Television connections keep a read
// running across waits (see tv_ws), and WebSocket streams must not be
// touched from two threads at once: every task for one set, and so every
// handler, keeper and destructor of that set's kept connections, runs on
// that set's own event loop, a single thread. A set's requests never change
// threads on the way, which a pool of threads sharing one loop would make
// them do at every step. Each new set gets the next loop in turn, so up to
// one set per loop no set waits for another. Tasks with no set of their
// own (finding sets, pairing, printing) take the next loop in turn too.
//
// KELV_DEVICE_THREADS sets the number of loops (1 to 256); without it, one
// per core the process may run on, at least two. Each loop's thread starts
// when it is first used.
inline constexpr std::size_t kMostDeviceThreads = 256;
std::size_t device_threads_for(std::string_view setting, unsigned cores);
std::size_t device_threads();

inline constexpr std::size_t kBlockingWorkers = 16;

using DeviceExecutor = boost::asio::thread_pool::executor_type;

class EventLoops {
public:
    explicit EventLoops(std::size_t count);
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    // The loop of the set with that host text (trimmed here): the caches
    // key their connections by that text too, so every command that can
    // meet a kept connection meets it on the loop it was opened on.
    DeviceExecutor for_set(std::string_view host);
    // The next loop in turn, for a task with no set.
    DeviceExecutor for_task();

    std::size_t size() const { return loops_.size(); }
    // Whether any loop has started.
    bool started();
    // Every loop's thread, now (tests count threads after this).
    void start_all();
    // Work not yet begun is abandoned; join() then waits for the threads.
    void stop();
    void join();

private:
    std::size_t take_next();  // under the lock: the loop whose turn it is
    std::vector<std::unique_ptr<LazyThreadPool>> loops_;
    std::mutex lock_;
    std::map<std::string, std::size_t, std::less<>> set_loops_;
    std::size_t next_ = 0;
};

struct Runtime {
    // Each starts on first use.
    EventLoops async{device_threads()};
    LazyThreadPool blocking{kBlockingWorkers};
    // Television sessions and channels kept between commands. Their sockets
    // belong to the loops above, so they must go before the loops do.
    LgSessionCache lg_sessions;
    ChannelCache sam_channels;
    LgSubscriptions lg_subscriptions;

    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();
};

}  // namespace kelv
