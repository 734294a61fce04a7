#pragma once
// The asynchronous run-time that device commands run on: one event thread
// for coroutine tasks, and a separate fixed pool for work that blocks a
// thread (printer sockets).

#include <cstddef>

#include "lg/lg_session_cache.hpp"
#include "lg/lg_subscribe.hpp"
#include "lib/lazy_thread_pool.hpp"
#include "samsung/sam_channel.hpp"

namespace kelv {

// One event thread for every device task. Television connections keep a
// read running across waits (see tv_ws), and WebSocket streams must not be
// touched from two threads at once; with a single thread every handler,
// task and destructor of a connection is serialised without strands. The
// tasks only wait on the network, so one thread is not a bottleneck; blocking
// work goes to the pool below.
inline constexpr std::size_t kAsyncWorkers = 1;
inline constexpr std::size_t kBlockingWorkers = 16;

struct Runtime {
    // Each starts on first use.
    LazyThreadPool async{kAsyncWorkers};
    LazyThreadPool blocking{kBlockingWorkers};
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

}  // namespace kelv
