#pragma once
// The asynchronous run-time that device commands run on: one event thread
// for coroutine tasks, and a separate fixed pool for work that blocks a
// thread (printer sockets).

#include <cstddef>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lg/lg_session_cache.hpp"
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
    boost::asio::thread_pool async{kAsyncWorkers};
    boost::asio::thread_pool blocking{kBlockingWorkers};
    // Television sessions and channels kept between commands. Their sockets
    // belong to the pools above, so they must go before the pools do.
    LgSessionCache lg_sessions;
    ChannelCache sam_channels;

    Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();
};

// Runs work on the blocking pool and resumes the calling task on its own
// executor when it is done. A blocking job that ends abnormally (throws)
// gives its description as the error.
template <class Work>
boost::asio::awaitable<std::expected<std::invoke_result_t<Work&>, std::string>> run_blocking(Runtime& runtime,
                                                                                              Work work) {
    using Value = std::invoke_result_t<Work&>;
    // Named and capturing only a reference: g++ 12 mishandles temporaries with
    // destructors inside a co_await expression (it destroys them twice).
    // work lives in this frame, which waits for the pool to finish.
    auto on_pool = [&work]() -> boost::asio::awaitable<Value> { co_return work(); };
    try {
        co_return co_await boost::asio::co_spawn(runtime.blocking, on_pool, boost::asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

}  // namespace kelv
