#pragma once
// The completion token of coroutines that take an operation's error as a
// value: co_await gives a tuple of the error and the results, and nothing is
// thrown.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelv {

inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace kelv
