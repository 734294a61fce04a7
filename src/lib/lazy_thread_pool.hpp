#pragma once
// A pool of threads that start when it is first used: a kelv-cli run whose
// command never blocks, or never waits on the network, starts no thread for
// it.

#include <cstddef>
#include <mutex>
#include <optional>

#include <boost/asio/thread_pool.hpp>

namespace kelv {

class LazyThreadPool {
public:
    explicit LazyThreadPool(std::size_t threads) : threads_(threads) {}
    LazyThreadPool(const LazyThreadPool&) = delete;
    LazyThreadPool& operator=(const LazyThreadPool&) = delete;

    // The pool, started now if it was not; after stop(), a stopped one.
    boost::asio::thread_pool& get() {
        std::lock_guard guard(lock_);
        if (!pool_) {
            pool_.emplace(threads_);
            if (stopped_) pool_->stop();
        }
        return *pool_;
    }

    bool started() {
        std::lock_guard guard(lock_);
        return pool_.has_value();
    }

    // Work not yet begun is abandoned; join() then waits for the threads.
    void stop() {
        std::lock_guard guard(lock_);
        stopped_ = true;
        if (pool_) pool_->stop();
    }

    void join() {
        boost::asio::thread_pool* pool = nullptr;
        {
            std::lock_guard guard(lock_);
            if (pool_) pool = &*pool_;
        }
        if (pool) pool->join();
    }

private:
    std::size_t threads_;
    std::mutex lock_;
    bool stopped_ = false;
    std::optional<boost::asio::thread_pool> pool_;
};

}  // namespace kelv
