#pragma once
// Work that blocks a thread (a printer socket), run on a pool of its own so
// that no event thread ever waits on it.

#include <exception>
#include <expected>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/lazy_thread_pool.hpp"

namespace kelv {

// Runs work on pool and resumes the calling task on its own executor when it
// is done. A blocking job that ends abnormally (throws) gives its
// description as the error.
template <class Work>
boost::asio::awaitable<std::expected<std::invoke_result_t<Work&>, std::string>> run_blocking(
    LazyThreadPool& pool, Work work) {
    using Value = std::invoke_result_t<Work&>;
    // Named and capturing only a reference: g++ 12 mishandles temporaries with
    // destructors inside a co_await expression (it destroys them twice).
    // work lives in this frame, which waits for the pool to finish.
    auto on_pool = [&work]() -> boost::asio::awaitable<Value> { co_return work(); };
    try {
        co_return co_await boost::asio::co_spawn(pool.get(), on_pool, boost::asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

}  // namespace kelv
