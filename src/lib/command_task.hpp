#pragma once
// A call made in two parts: the first runs at once, where the call is made,
// so that calls keep the order their caller made them in whatever threads
// run the rest; the rest is a task for one event loop.

#include <expected>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/command_result.hpp"

namespace kelv {

struct CommandTask {
    boost::asio::awaitable<CommandResult> task;
    boost::asio::any_io_executor loop;  // where the task must run
};

// The task, or the call's answer when the first part already failed.
using CommandStart = std::expected<CommandTask, std::string>;

}  // namespace kelv
